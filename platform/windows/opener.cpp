// Addresses and files handed to the Windows shell.
#include "platform/opener.h"

// <windows.h> first: the shell headers below build on it.
#include "platform/windows/win32.h"

#include <shellapi.h>

#include "platform/shell_launch.h"

namespace fenmar::platform {
namespace {

bool is_directory(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// No owner window, no extra mask flags, no working directory, shown normally.
Result<void> shell_execute(const wchar_t* verb, const wchar_t* class_name, const std::wstring& file,
                           const std::wstring* parameters) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = class_name ? SEE_MASK_CLASSNAME : 0;
  info.lpVerb = verb;
  info.lpFile = file.c_str();
  info.lpParameters = parameters ? parameters->c_str() : nullptr;
  info.nShow = SW_SHOWNORMAL;
  info.lpClass = class_name;
  if (!::ShellExecuteExW(&info)) return fail(win32::last_error_text());
  return {};
}

}  // namespace

Result<void> open_with_default_handler(std::string_view address) {
  std::wstring file = win32::widen(address);
  // A folder on the disk is shown in the file manager; anything else gets its scheme's
  // default action.
  if (is_directory(file)) return shell_execute(L"explore", L"folder", file, nullptr);
  return shell_execute(nullptr, nullptr, file, nullptr);
}

Result<void> open_with_program(std::string_view program, std::string_view argument) {
  std::wstring parameters = win32::widen(argument);
  return shell_execute(nullptr, nullptr, win32::widen(program), &parameters);
}

void shell_open(std::string_view program, std::string_view parameters) {
  (void)::ShellExecuteW(nullptr, L"open", win32::widen(program).c_str(), win32::widen(parameters).c_str(), nullptr,
                        SW_SHOW);
}

}  // namespace fenmar::platform
