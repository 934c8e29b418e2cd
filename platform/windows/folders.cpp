// Per-user folders: the known folders of the shell and the temporary path.
#include "platform/folders.h"

// <windows.h> first: the shell headers below build on it.
#include "platform/windows/win32.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace fenmar::platform {
namespace fs = std::filesystem;

namespace {

Result<fs::path> known_folder(REFKNOWNFOLDERID id, std::string_view what) {
  PWSTR path = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(hr)) {
    if (path) ::CoTaskMemFree(path);
    return fail("the " + std::string(what) + " folder is unknown: " +
                win32::error_text(static_cast<DWORD>(HRESULT_CODE(hr))));
  }
  fs::path out(path);
  ::CoTaskMemFree(path);
  return out;
}

}  // namespace

Result<fs::path> home_dir() { return known_folder(FOLDERID_Profile, "user profile"); }

// The roaming application-data folder: the window-state file lives below it.
Result<fs::path> config_dir() { return known_folder(FOLDERID_RoamingAppData, "roaming application-data"); }

// The local application-data folder: the web view's profile lives below it.
Result<fs::path> data_dir() { return known_folder(FOLDERID_LocalAppData, "local application-data"); }

// Windows has no folder of its own for files that may be lost; they go with the local data.
Result<fs::path> cache_dir() { return known_folder(FOLDERID_LocalAppData, "local application-data"); }

// Windows keeps the instance objects in the session's object namespace, not in a folder.
Result<fs::path> runtime_dir() { return fail("Windows has no runtime folder"); }

fs::path temp_dir() {
  wchar_t buffer[MAX_PATH + 2] = {};
  DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
  return fs::path(std::wstring(buffer, length));
}

}  // namespace fenmar::platform
