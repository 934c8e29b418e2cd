#pragma once
// The "window-state" facility: remembers each window's geometry and states in the window state
// file and puts every window back that way when it is created.
//
// Where the window system keeps window places to itself (a Wayland session: no client knows or
// sets where its window is), places are unknown rather than zero: the facility neither records
// nor applies them there, and the x/y and prev_x/prev_y already in the file stay as they are,
// so that a later X11 session still finds its own. A window first recorded in such a session
// gets x/y 0 in the file. Sizes, maximized, full screen, decorations and visibility work the same
// everywhere.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/app.h"
#include "host/facility.h"
#include "support/core/error.h"
#include "window_state/restore.h"
#include "window_state/state.h"
#include "window_state/state_file.h"

namespace fenmar::window_state {

inline constexpr std::string_view kFacilityName = "window-state";

struct WindowStateSettings {
  uint32_t flags = flag::all;
  std::string filename = std::string(kDefaultFileName);
  // The user's settings folder; the file lies below it in a folder named by the application
  // identifier. Tests point it elsewhere.
  std::function<Result<std::filesystem::path>()> config_dir;
};

// The facility's state in the app: its settings and the shared table.
struct WindowStateFacility {
  WindowStateSettings settings;
  std::shared_ptr<StateStore> store = std::make_shared<StateStore>();
};

// <config dir>/<identifier>/<file name>.
Result<std::filesystem::path> state_file_path(const host::App& app, const WindowStateSettings& settings);

// Refreshes the records of the windows that still exist and writes the whole table.
Result<void> save_all(host::App& app, WindowStateFacility& facility, uint32_t flags);

// The page commands, as plain functions: "Invalid state flags bits: {}" for flags of 64 or
// more (checked first), "Couldn't find window with label: {}" for an unknown label.
Result<void> save_window_state(host::App& app, uint32_t flags);
Result<void> restore_state(host::App& app, std::string_view label, uint32_t flags);

// Setup loads the file (any failure leaves the table empty); every created window is restored
// and tracked; the exit event saves, ignoring errors. Commands: `save_window_state`,
// `restore_state`, `filename`.
host::Facility window_state_facility(WindowStateSettings settings = {});

}  // namespace fenmar::window_state
