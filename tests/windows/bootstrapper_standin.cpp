// The tests' stand-in for Microsoft's WebView2 bootstrapper, served to the installers from a
// local origin: it appends its command line to fenmar-bootstrapper-standin.txt in the user's
// local application-data folder (one line per run) and registers a runtime for this user as
// the real one does (the version "pv" of EdgeUpdate\Clients\{F3017226-...}). Ends with 0.
#include <windows.h>
#include <shlobj.h>

#include <string>

int main() {
  const wchar_t* line = ::GetCommandLineW();
  PWSTR folder = nullptr;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) return 10;
  std::wstring log = std::wstring(folder) + L"\\fenmar-bootstrapper-standin.txt";
  ::CoTaskMemFree(folder);
  HANDLE file = ::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 11;
  int length = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), length, nullptr, nullptr);
  text += "\n";
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
  const wchar_t version[] = L"131.0.2903.70";
  LSTATUS status = ::RegSetKeyValueW(HKEY_CURRENT_USER,
                                     L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                                     L"pv", REG_SZ, version, sizeof version);
  return status == ERROR_SUCCESS ? 0 : 12;
}
