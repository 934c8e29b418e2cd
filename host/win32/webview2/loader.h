#pragma once
// Finding the WebView2 runtime: the loader DLL that ships beside the program, its one entry
// point, and the texts for what can be missing. The loader is loaded at run time from the
// program's own folder only (never the current directory or the search path): linked as an
// import, a missing DLL would stop the process before it could say why.
#include <windows.h>

#include <filesystem>
#include <string>

#include "host/win32/webview2/sdk.h"
#include "support/core/error.h"

namespace fenmar::host::win32::webview2 {

// Loads <folder>\WebView2Loader.dll (once per process; a loaded loader stays loaded) and finds
// CreateCoreWebView2EnvironmentWithOptions in it.
Result<CreateEnvironmentWithOptions> load_loader(const std::filesystem::path& folder);
// The same from the folder of the running executable.
Result<CreateEnvironmentWithOptions> load_loader_beside_program();

// The error text for an environment (or web view) that could not be created: names what is
// missing where the HRESULT tells, and always ends with the HRESULT.
std::string environment_error(HRESULT result);
std::string controller_error(HRESULT result);

}  // namespace fenmar::host::win32::webview2
