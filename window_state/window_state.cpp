/*
 * Connects the state table to the life of the app. Setup fills the table from the file, a new
 * window is restored from it and then feeds it through an event handler, and a save refreshes the
 * records of open windows before writing. The save and restore commands use the same functions as
 * the exit step and window creation. They all share one store, held in the app's state, so setup
 * has to run before windows can be tracked.
 */
#include "window_state/window_state.h"

#include <fmt/format.h>

#include "host/core/args.h"
#include "host/core/sync_command.h"
#include "platform/folders.h"
#include "platform/path_text.h"

namespace fenmar::window_state {
namespace {

// Zero passes, as does 63; 64 is the first value refused.
Result<void> check_flags(uint32_t flags) {
  if (!valid_flags(flags)) return fail(fmt::format("Invalid state flags bits: {}", flags));
  return {};
}

std::shared_ptr<WindowStateFacility> facility_of(host::App& app) {
  return app.state<WindowStateFacility>();
}

// Restores a new window, makes sure it has an entry, and follows its events.
void track(host::App& app, host::Window& window) {
  auto facility = facility_of(app);
  if (!facility) return;
  auto store = facility->store;
  const uint32_t flags = facility->settings.flags;
  // A failed restore leaves the window as created (or as far as the restore got): nothing to
  // tell anyone.
  (void)restore(window, *store, flags);
  {
    std::lock_guard lock(store->table_mutex);
    // Leaves a record that is already there alone; otherwise adds a default one, so that save_all,
    // which walks the table, finds this window even when the restore failed.
    store->table.try_emplace(window.label());
  }
  // The handler lives inside the window, so the window outlives every call of it.
  host::Window* self = &window;
  // Capturing the shared pointer by value keeps the table alive as long as the handler. The flags
  // are fixed at this point too.
  window.on_event([self, store, flags](const host::WindowEvent& event) { record_event(*self, *store, flags, event); });
}

host::CommandValue null_value() { return host::PageJson(nullptr); }

}  // namespace

Result<std::filesystem::path> state_file_path(const host::App& app, const WindowStateSettings& settings) {
  auto dir = settings.config_dir ? settings.config_dir() : platform::config_dir();
  if (!dir) return std::unexpected(dir.error());
  auto folder = platform::path_from_utf8(app.config().identifier);
  if (!folder) return std::unexpected(folder.error());
  auto file = platform::path_from_utf8(settings.filename);
  if (!file) return std::unexpected(file.error());
  return *dir / *folder / *file;
}

// The path is worked out first, so a failure there leaves the records untouched. A window whose
// refresh fails stops the save before anything is written, though records refreshed earlier in the
// loop keep their new values.
Result<void> save_all(host::App& app, WindowStateFacility& facility, uint32_t flags) {
  auto path = state_file_path(app, facility.settings);
  if (!path) return std::unexpected(path.error());
  StateTable snapshot;
  {
    std::lock_guard lock(facility.store->table_mutex);
    for (auto& [label, record] : facility.store->table) {
      auto window = app.window(label);
      // A label without a live window keeps its last record, which goes to the file with the rest.
      if (!window) continue;
      if (auto updated = update_record(*window, record, flags); !updated) return updated;
    }
    // Copied so that the lock is released before the disk work, and nobody needing the table waits
    // for the write.
    snapshot = facility.store->table;
  }
  return write_state_file(*path, snapshot);
}

Result<void> save_window_state(host::App& app, uint32_t flags) {
  if (auto valid = check_flags(flags); !valid) return valid;
  auto facility = facility_of(app);
  if (!facility) return fail("the window-state facility is not set up");
  return save_all(app, *facility, flags);
}

// The checks run in a fixed order: with flags 64 and an unknown label, the flags error is the one
// returned.
Result<void> restore_state(host::App& app, std::string_view label, uint32_t flags) {
  if (auto valid = check_flags(flags); !valid) return valid;
  auto window = app.window(label);
  if (!window) return fail(fmt::format("Couldn't find window with label: {}", label));
  auto facility = facility_of(app);
  if (!facility) return fail("the window-state facility is not set up");
  return restore(*window, *facility->store, flags);
}

host::Facility window_state_facility(WindowStateSettings settings) {
  host::Facility facility;
  facility.name = std::string(kFacilityName);

  facility.setup = [settings](host::App& app) -> Result<void> {
    auto state = std::make_shared<WindowStateFacility>();
    state->settings = settings;
    // An unreadable, malformed or incomplete file counts as no file: the windows keep their
    // configured geometry and the next save replaces it.
    if (auto path = state_file_path(app, settings)) {
      // No lock is taken here, because the store is not shared until manage hands it to the app.
      if (auto table = read_state_file(*path)) state->store->table = std::move(*table);
    }
    app.manage(std::move(state));
    return {};
  };

  facility.on_window_created = [](host::App& app, host::Window& window) { track(app, window); };

  facility.on_exit = [](host::App& app) {
    // Saves with the configured flags, whereas the command uses those sent with the call.
    if (auto state = facility_of(app)) (void)save_all(app, *state, state->settings.flags);
  };

  facility.commands.emplace(
      "save_window_state", host::core::sync_command([](const host::Invocation& call) -> Result<host::CommandValue> {
        auto flags = host::core::CommandArgs(call).required<uint32_t>("flags");
        if (!flags) return std::unexpected(flags.error());
        if (auto saved = save_window_state(*call.app, *flags); !saved) return std::unexpected(saved.error());
        return null_value();
      }));
  facility.commands.emplace(
      "restore_state", host::core::sync_command([](const host::Invocation& call) -> Result<host::CommandValue> {
        host::core::CommandArgs args(call);
        auto label = args.required<std::string>("label");
        if (!label) return std::unexpected(label.error());
        auto flags = args.required<uint32_t>("flags");
        if (!flags) return std::unexpected(flags.error());
        if (auto restored = restore_state(*call.app, *label, *flags); !restored)
          return std::unexpected(restored.error());
        return null_value();
      }));
  facility.commands.emplace(
      "filename", host::core::sync_command([](const host::Invocation& call) -> Result<host::CommandValue> {
        // Without a managed state the default name is the answer, so this command does not fail.
        auto state = facility_of(*call.app);
        return host::PageJson(state ? state->settings.filename : std::string(kDefaultFileName));
      }));
  return facility;
}

}  // namespace fenmar::window_state
