/*
 * Loads the WebView2 loader DLL by full path, looks up its entry point, and words the errors for
 * the steps that can fail. The variant for the running program works out the executable's folder
 * and hands it to load_loader, which keeps module handles in a map guarded by a mutex. Failed
 * HRESULTs become a readable cause followed by the code in hexadecimal.
 */
#include "host/win32/webview2/loader.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>

namespace fenmar::host::win32::webview2 {

namespace {

std::string hresult(HRESULT result) {
  char text[32];
  std::snprintf(text, sizeof text, "HRESULT 0x%08lX", static_cast<unsigned long>(result));
  return text;
}

std::string_view known_environment_failure(HRESULT result) {
  switch (result) {
    case kRuntimeMissing:
      return "the WebView2 Runtime is not installed";
    case HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED):
      return "the WebView2 Runtime has been uninstalled";
    case RPC_E_CHANGED_MODE:
    case CO_E_NOTINITIALIZED:
      return "the web view needs a single-threaded COM apartment on the window's thread";
    case HRESULT_FROM_WIN32(ERROR_INVALID_STATE):
      return "the web view profile folder is in use by a WebView2 Runtime started with other options";
    case E_ACCESSDENIED:
    case HRESULT_FROM_WIN32(ERROR_FILE_EXISTS):
      return "the web view profile folder cannot be created";
    case HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED):
      return "the WebView2 Runtime folder is not usable";
    default:
      return "the WebView2 Runtime cannot start";
  }
}

}  // namespace

Result<CreateEnvironmentWithOptions> load_loader(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::map<std::wstring, HMODULE> loaded;
  std::lock_guard lock(mutex);
  std::filesystem::path dll = folder / kLoaderDll;
  // A reference into the map, so the assignment below stores the handle for later calls. A failed
  // load leaves null in the entry, and the next call for that path tries again.
  HMODULE& module = loaded[dll.wstring()];
  if (!module) {
    // A full path with these flags: the loader's own dependencies come from its folder and
    // System32, never from the current directory.
    module = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
      // Read at once, before another API call can overwrite the thread's last error.
      DWORD error = ::GetLastError();
      if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return fail("the WebView2 loader is missing: WebView2Loader.dll is not in the program's folder");
      return fail("the WebView2 loader cannot be loaded: WebView2Loader.dll (os error " + std::to_string(error) + ")");
    }
  }
  // The step through void* avoids compiler warnings about casting between unrelated function
  // types.
  auto entry = reinterpret_cast<CreateEnvironmentWithOptions>(
      reinterpret_cast<void*>(::GetProcAddress(module, kCreateEnvironmentExport)));
  if (!entry) return fail(std::string("the WebView2 loader has no entry point ") + kCreateEnvironmentExport);
  return entry;
}

Result<CreateEnvironmentWithOptions> load_loader_beside_program() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fail("the program's folder is unknown (os error " + std::to_string(::GetLastError()) + ")");
    // A path that doesn't fit is cut and the buffer size returned, so only a smaller length proves
    // it whole. With 260 characters of room, a result of 260 doubles the buffer to 520 and asks
    // again.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return load_loader(std::filesystem::path(path).parent_path());
}

std::string environment_error(HRESULT result) {
  return std::string(known_environment_failure(result)) + " (" + hresult(result) + ")";
}

std::string controller_error(HRESULT result) {
  // These two codes mean the runtime itself is absent, so they share the environment's wording;
  // the rest get a general text that doesn't blame the runtime.
  if (result == kRuntimeMissing || result == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED))
    return environment_error(result);
  return "the web view cannot be created (" + hresult(result) + ")";
}

}  // namespace fenmar::host::win32::webview2
