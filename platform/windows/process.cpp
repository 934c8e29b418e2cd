// Our own executable, and programs started beside us.
#include "platform/process.h"

#include <string>
#include <vector>

#include "platform/windows/win32.h"

namespace fenmar::platform {
namespace {

// One argument quoted the way the C runtime's command-line parser reads it back: backslashes
// count only before a double quote, which is escaped.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

Result<std::filesystem::path> executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail(win32::last_error_text());
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    if (buffer.size() >= 32768) return fail("the program's path is too long");
    buffer.resize(buffer.size() * 2);
  }
}

Result<void> spawn_detached(const std::string& program, std::span<const std::string> arguments) {
  std::wstring line;
  append_quoted(line, win32::widen(program));
  for (const auto& argument : arguments) {
    line += L' ';
    append_quoted(line, win32::widen(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The program is looked up as CreateProcessW does it (our folder, the system folders, PATH).
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &startup, &process))
    return fail(win32::last_error_text());
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

}  // namespace fenmar::platform
