#include "window_state/restore.h"

#include <array>
#include <optional>
#include <vector>

namespace fenmar::window_state {
namespace {

// Monitor areas are half-open: the left and top edges belong to the monitor, the right and
// bottom edges to whatever lies beyond.
bool contains(const host::Monitor& monitor, int64_t x, int64_t y) {
  int64_t left = monitor.position.x;
  int64_t top = monitor.position.y;
  return x >= left && x < left + monitor.size.width && y >= top && y < top + monitor.size.height;
}

bool on_some_monitor(const std::vector<host::Monitor>& monitors, const WindowRecord& record) {
  int64_t left = record.x;
  int64_t top = record.y;
  int64_t right = left + record.width;
  int64_t bottom = top + record.height;
  const std::array<std::pair<int64_t, int64_t>, 4> corners = {
      {{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
  for (const auto& monitor : monitors)
    for (const auto& [x, y] : corners)
      if (contains(monitor, x, y)) return true;
  return false;
}

// `placed`: where the window was moved, when it was.
Result<void> apply(host::Window& window, const WindowRecord& record, uint32_t flags, bool& show,
                   std::optional<host::PhysicalPosition>& placed) {
  if (flags & flag::decorations) {
    if (auto done = window.set_decorations(record.decorated); !done) return done;
  }
  if (flags & flag::position) {
    auto monitors = window.available_monitors();
    if (!monitors) return std::unexpected(monitors.error());
    // A place on no monitor (one since disconnected) is left to the window's own placement.
    if (on_some_monitor(*monitors, record)) {
      // A maximized window goes back to where it was before it was maximized, so that
      // un-maximizing it later lands there.
      host::PhysicalPosition target = record.maximized ? host::PhysicalPosition{record.prev_x, record.prev_y}
                                                       : host::PhysicalPosition{record.x, record.y};
      if (auto done = window.set_outer_position(target); !done) return done;
      placed = target;
    }
  }
  if (flags & flag::size) {
    if (auto done = window.set_inner_size({record.width, record.height}); !done) return done;
  }
  if ((flags & flag::maximized) && record.maximized) {
    if (auto done = window.maximize(); !done) return done;
  }
  if (flags & flag::fullscreen) {
    if (auto done = window.set_fullscreen(record.fullscreen); !done) return done;
  }
  show = record.visible;
  return {};
}

Result<WindowRecord> read_live(const host::Window& window, uint32_t flags) {
  WindowRecord record;
  if (flags & flag::size) {
    auto size = window.inner_size();
    if (!size) return std::unexpected(size.error());
    record.width = size->width;
    record.height = size->height;
  }
  if (flags & flag::position) {
    auto position = window.outer_position();
    if (!position) return std::unexpected(position.error());
    record.x = position->x;
    record.y = position->y;
  }
  auto read_flag = [&](uint32_t bit, Result<bool> (host::Window::*query)() const, bool& out) -> Result<void> {
    if (!(flags & bit)) return {};
    auto value = (window.*query)();
    if (!value) return std::unexpected(value.error());
    out = *value;
    return {};
  };
  for (auto result : {read_flag(flag::maximized, &host::Window::is_maximized, record.maximized),
                      read_flag(flag::visible, &host::Window::is_visible, record.visible),
                      read_flag(flag::decorations, &host::Window::is_decorated, record.decorated),
                      read_flag(flag::fullscreen, &host::Window::is_fullscreen, record.fullscreen)}) {
    if (!result) return std::unexpected(result.error());
  }
  return record;
}

// The program put the window at `place`: until the window system reports it there, its reports
// are of the window on its way (see StateStore::settling_at).
void settle(StateStore& store, const std::string& label, host::PhysicalPosition place) {
  std::lock_guard placement(store.placement_mutex);
  auto reported = store.last_reported.find(label);
  if (reported != store.last_reported.end() && reported->second.x == place.x && reported->second.y == place.y) {
    store.settling_at.erase(label);
  } else {
    store.settling_at[label] = place;
  }
}

// Where the window system keeps window places to itself, the place is neither read nor applied:
// the recorded x/y and prev_x/prev_y stay as the file had them, for a later session that knows
// places.
uint32_t usable_flags(const host::Window& window, uint32_t flags) {
  return window.knows_position() ? flags : flags & ~flag::position;
}

}  // namespace

Result<void> restore(host::Window& window, StateStore& store, uint32_t flags) {
  flags = usable_flags(window, flags);
  std::lock_guard guard(store.restoring);
  std::lock_guard lock(store.table_mutex);

  bool show = true;
  WindowRecord* recorded = nullptr;
  auto saved = store.table.find(window.label());
  if (saved != store.table.end() && !is_default(saved->second)) {
    const bool maximized = saved->second.maximized && (flags & flag::maximized);
    store.maximized_place[window.label()] = maximized;
    if (maximized) {
      store.settling_maximized.insert(window.label());
    } else {
      store.settling_maximized.erase(window.label());
    }
    std::optional<host::PhysicalPosition> placed;
    {
      std::lock_guard placement(store.placement_mutex);
      store.settling_at.erase(window.label());
    }
    auto applied = apply(window, saved->second, flags, show, placed);
    if ((flags & flag::position) && !maximized) {
      // Restored to the saved place, or left where the configuration put it.
      if (!placed)
        if (auto live = window.outer_position()) placed = *live;
      if (placed) settle(store, window.label(), *placed);
    }
    if (!applied) return applied;
  } else {
    auto live = read_live(window, flags);
    if (!live) return std::unexpected(live.error());
    recorded = &store.table.insert_or_assign(window.label(), *live).first->second;
    store.maximized_place[window.label()] = live->maximized;
    // Where the program's own placing put the window.
    if ((flags & flag::position) && !live->maximized) {
      settle(store, window.label(), host::PhysicalPosition{live->x, live->y});
    } else {
      std::lock_guard placement(store.placement_mutex);
      store.settling_at.erase(window.label());
    }
  }
  if ((flags & flag::visible) && show) {
    if (auto done = window.show(); !done) return done;
    if (auto done = window.set_focus(); !done) return done;
    // Windows are restored before they first appear; the record made of the live window
    // describes it as it is from here on: shown.
    if (recorded) recorded->visible = true;
  }
  return {};
}

Result<void> update_record(const host::Window& window, WindowRecord& record, uint32_t flags) {
  flags = usable_flags(window, flags);
  bool maximized = false;
  bool minimized = false;
  if (flags & (flag::size | flag::position | flag::maximized)) {
    auto answer = window.is_maximized();
    if (!answer) return std::unexpected(answer.error());
    maximized = *answer;
  }
  if (flags & (flag::size | flag::position)) {
    auto answer = window.is_minimized();
    if (!answer) return std::unexpected(answer.error());
    minimized = *answer;
  }
  if (flags & flag::maximized) record.maximized = maximized;
  if (flags & flag::fullscreen) {
    auto answer = window.is_fullscreen();
    if (!answer) return std::unexpected(answer.error());
    record.fullscreen = *answer;
  }
  if (flags & flag::decorations) {
    auto answer = window.is_decorated();
    if (!answer) return std::unexpected(answer.error());
    record.decorated = *answer;
  }
  if (flags & flag::visible) {
    auto answer = window.is_visible();
    if (!answer) return std::unexpected(answer.error());
    record.visible = *answer;
  }
  const bool normal = !minimized && !maximized;
  if ((flags & flag::size) && normal) {
    auto size = window.inner_size();
    if (!size) return std::unexpected(size.error());
    if (size->width > 0 && size->height > 0) {
      record.width = size->width;
      record.height = size->height;
    }
  }
  if ((flags & flag::position) && normal) {
    auto position = window.outer_position();
    if (!position) return std::unexpected(position.error());
    record.x = position->x;
    record.y = position->y;
  }
  return {};
}

void record_event(host::Window& window, StateStore& store, uint32_t flags, const host::WindowEvent& event) {
  flags = usable_flags(window, flags);
  // Moves and resizes that a restore causes are its own doing, not the user's.
  auto guard_free = [&store] { return store.restoring.free(); };
  // A query that fails counts as "no".
  auto yes = [](Result<bool> answer) { return answer.value_or(false); };

  switch (event.kind) {
    case host::WindowEventKind::Resized: {
      if (!(flags & flag::size) || !guard_free()) return;
      if (yes(window.is_maximized()) || yes(window.is_minimized())) return;
      std::lock_guard lock(store.table_mutex);
      auto it = store.table.find(window.label());
      if (it == store.table.end()) return;
      it->second.width = event.size.width;
      it->second.height = event.size.height;
      return;
    }
    case host::WindowEventKind::Moved: {
      if (!(flags & flag::position)) return;
      {
        std::lock_guard placement(store.placement_mutex);
        store.last_reported[window.label()] = event.position;
      }
      if (!guard_free()) return;
      if (yes(window.is_minimized())) return;
      const bool maximized = yes(window.is_maximized());
      std::lock_guard lock(store.table_mutex);
      auto it = store.table.find(window.label());
      if (it == store.table.end()) return;
      // A restored window on its way to the restored place (see StateStore::settling_at).
      std::unique_lock placement(store.placement_mutex);
      if (auto settling = store.settling_at.find(window.label()); settling != store.settling_at.end()) {
        if (!maximized) {
          const bool arrived = event.position.x == settling->second.x && event.position.y == settling->second.y;
          if (arrived) store.settling_at.erase(settling);
          it->second.x = event.position.x;
          it->second.y = event.position.y;
          return;
        }
        // Maximized by the user before the window system caught up: a move like any other.
        store.settling_at.erase(settling);
      }
      placement.unlock();
      // A window system may report the place a window already has (X11 does after every
      // configure, and first of all when a restored window appears): that is no move, and
      // taking it as one would overwrite the place from before a maximize.
      if (event.position.x == it->second.x && event.position.y == it->second.y) return;
      // Maximizing moves the window too, so after a maximize prev_x/prev_y hold the place
      // from before it; moves of the window while it stays maximized leave them so.
      bool& at_maximized_place = store.maximized_place[window.label()];
      if (auto settling = store.settling_maximized.find(window.label()); settling != store.settling_maximized.end()) {
        if (!maximized) {
          it->second.x = event.position.x;
          it->second.y = event.position.y;
          return;
        }
        store.settling_maximized.erase(settling);
      }
      if (!(maximized && at_maximized_place)) {
        it->second.prev_x = it->second.x;
        it->second.prev_y = it->second.y;
      }
      it->second.x = event.position.x;
      it->second.y = event.position.y;
      at_maximized_place = maximized;
      return;
    }
    case host::WindowEventKind::CloseRequested: {
      // The window may be gone by the time the application exits: keep its last state now.
      std::lock_guard lock(store.table_mutex);
      auto it = store.table.find(window.label());
      if (it == store.table.end()) return;
      (void)update_record(window, it->second, flags);
      return;
    }
    default:
      return;
  }
}

}  // namespace fenmar::window_state
