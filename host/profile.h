#pragma once
// Where a web view keeps its profile (cookies, storage, cache), so that a login to the remote
// web application survives restarts.
#include <filesystem>
#include <string_view>

#include "host/backend.h"
#include "support/core/error.h"

namespace fenmar::host {

// The folder the setup names; else the application's folder below the user's local data folder
// (the local application-data folder on Windows, $XDG_DATA_HOME on Linux).
Result<std::filesystem::path> profile_dir(const WebViewSetup& setup, std::string_view identifier);

}  // namespace fenmar::host
