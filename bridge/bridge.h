#pragma once
// The page bridge, installed into the application once while it is assembled, before any
// window exists: draws the invoke key, and gives every web view the initialization scripts,
// the `ipc` scheme and the native message handler.
#include "support/core/error.h"

namespace fenmar::host {
class App;
}

namespace fenmar::bridge {

// Fails when the bridge is already installed or the scripts cannot be assembled. The app must
// be owned by a std::shared_ptr (as Builder::build makes it).
Result<void> install(host::App& app);

}  // namespace fenmar::bridge
