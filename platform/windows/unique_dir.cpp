// A fresh folder with a random name, made by us alone.
#include "platform/unique_dir.h"

#include <string>

#include "platform/random.h"
#include "platform/windows/win32.h"

namespace fenmar::platform {

// CreateDirectoryW fails on an existing name, so a returned folder was made by this call. Only a
// name collision is retried, up to 100 times; another error ends the loop and is reported.
Result<std::filesystem::path> make_unique_directory(const std::filesystem::path& parent, std::string_view prefix) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
    std::string name(prefix);
    // The array's size counts the closing NUL: 63 - 1 leaves 62 letters, indices 0 to 61.
    for (int i = 0; i < 6; ++i) name += kLetters[random_u32() % (sizeof kLetters - 1)];
    std::filesystem::path dir = parent / win32::widen(name);
    if (::CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    error = ::GetLastError();
  }
  return fail(win32::error_text(error));
}

}  // namespace fenmar::platform
