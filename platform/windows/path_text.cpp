// Paths as UTF-8 text on Windows: UTF-16 through the system's own conversions, never the ANSI
// code page and never an exception.
#include "platform/path_text.h"

#include <climits>

#include "platform/windows/win32.h"

namespace fenmar::platform {

Result<std::filesystem::path> path_from_utf8(std::string_view text) {
  if (text.empty()) return std::filesystem::path();
  if (text.size() > static_cast<size_t>(INT_MAX)) return fail("the path is too long");
  const int length = static_cast<int>(text.size());
  int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (size <= 0) return fail("the path is not UTF-8 text");
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size);
  return std::filesystem::path(std::move(wide));
}

std::string utf8_of(const std::filesystem::path& path) { return win32::narrow(path.native()); }

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  return ::_wfopen(path.c_str(), win32::widen(mode).c_str());
}

}  // namespace fenmar::platform
