#pragma once
// Helpers shared by the Windows implementations: text between UTF-8 and UTF-16, and the
// system's message for an error code. Only platform/windows/ and host/win32/ include this.
#include <windows.h>

#include <string>
#include <string_view>

namespace fenmar::platform::win32 {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);
// The system's text for an error code, without its trailing line break, and the code:
// "Access is denied. (os error 5)".
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(::GetLastError()); }

}  // namespace fenmar::platform::win32
