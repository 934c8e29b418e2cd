#include "platform/command_line.h"

// <windows.h> first: the shell headers below build on it.
#include "platform/windows/win32.h"

#include <shellapi.h>

namespace fenmar::platform {

std::vector<std::string> command_line_arguments() {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return out;
  for (int i = 0; i < count; ++i) out.push_back(win32::narrow(arguments[i]));
  ::LocalFree(arguments);
  return out;
}

std::optional<std::string> working_directory_text() {
  DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring buffer(size, L'\0');
  DWORD length = ::GetCurrentDirectoryW(size, buffer.data());
  if (length == 0 || length >= size) return std::nullopt;
  buffer.resize(length);
  // An unpaired surrogate has no UTF-8 form: such a folder is sent as empty.
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, buffer.data(), static_cast<int>(buffer.size()), nullptr, 0,
                            nullptr, nullptr) == 0)
    return std::nullopt;
  return win32::narrow(buffer);
}

}  // namespace fenmar::platform
