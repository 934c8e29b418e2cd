/*
 * Converts text between UTF-8 and UTF-16 through the Windows API, with one call to measure and a
 * second to fill a string of that size.
 */
#include "host/win32/webview2/com.h"

namespace fenmar::host::win32::webview2 {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  // The explicit length means the input needs no terminator and none is counted: the two bytes of
  // "é" give size 1.
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace fenmar::host::win32::webview2
