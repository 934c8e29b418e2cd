// A file replaced in one step: the new content goes to a file of its own beside the target,
// reaches the disk, and then takes the target's place.
#include "platform/atomic_file.h"

#include <algorithm>
#include <string>

#include "platform/random.h"
#include "platform/windows/win32.h"

namespace fenmar::platform {
namespace {

std::string describe(std::string_view action, const std::filesystem::path& path, DWORD code) {
  return std::string(action) + " " + win32::narrow(path.native()) + ": " + win32::error_text(code);
}

std::wstring hex(uint32_t value) {
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  std::wstring text(8, L'0');
  for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = digits[value & 0xf];
  return text;
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = path;
  temp += L".tmp-" + hex(random_u32());
  HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(describe("cannot create", temp, ::GetLastError()));

  Result<void> result;
  while (result && !bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr))
      result = fail(describe("cannot write", temp, ::GetLastError()));
    else
      bytes.remove_prefix(written);
  }
  if (result && !::FlushFileBuffers(file)) result = fail(describe("cannot flush", temp, ::GetLastError()));
  ::CloseHandle(file);

  if (result) {
    // ReplaceFileW keeps the target's identity (attributes, security) and needs it to exist;
    // a first write moves the new file into place.
    bool replaced = ::ReplaceFileW(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (!replaced) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
          error == ERROR_UNABLE_TO_REMOVE_REPLACED) {
        replaced = ::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!replaced) result = fail(describe("cannot replace", path, ::GetLastError()));
      } else {
        result = fail(describe("cannot replace", path, error));
      }
    }
  }
  if (!result) ::DeleteFileW(temp.c_str());
  return result;
}

}  // namespace fenmar::platform
