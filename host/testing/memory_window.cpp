/*
 * Keeps a simulated window's place, flags, title and scripts, and tells listeners about changes.
 * Queries go through query and operations through operate; both lock, check for a destroyed window
 * or a failure set by the test, and then run a small callable. live_ is the geometry now, and
 * normal_ is the one to return to after maximized or full screen. Geometry changes that raise
 * events go through change_geometry, which hands them to deliver. deliver releases the lock, so
 * code that still needs the state afterwards must lock again.
 */
#include "host/testing/memory_window.h"

#include <fmt/format.h>

namespace fenmar::host::testing {

Monitor make_monitor(std::string name, int32_t x, int32_t y, uint32_t width, uint32_t height, double scale,
                     uint32_t panel) {
  Monitor monitor;
  monitor.name = std::move(name);
  monitor.position = {x, y};
  monitor.size = {width, height};
  monitor.work_position = {x, y + static_cast<int32_t>(panel)};
  // A 1920x1080 monitor with a 40-pixel panel has a work area of 1920x1040 that starts 40 pixels
  // lower. A panel taller than the monitor leaves height 0 instead of wrapping around.
  monitor.work_size = {width, height > panel ? height - panel : 0};
  monitor.scale_factor = scale;
  return monitor;
}

namespace {

WindowEvent event_of(WindowEventKind kind) {
  WindowEvent event;
  event.kind = kind;
  return event;
}

bool contains(const Monitor& monitor, int64_t x, int64_t y) {
  // The right and bottom edges are excluded, so neighbours do not overlap: with a 1920-pixel
  // monitor at x 0 and another at 1920, the point 1920 belongs to the second.
  return x >= monitor.position.x && y >= monitor.position.y &&
         x < int64_t{monitor.position.x} + monitor.size.width && y < int64_t{monitor.position.y} + monitor.size.height;
}

uint32_t shrink(uint32_t value, int32_t by) {
  int64_t result = int64_t{value} - by;
  return result > 0 ? static_cast<uint32_t>(result) : 0;
}

}  // namespace

MemoryWindow::MemoryWindow(std::string label, std::shared_ptr<MemoryScreen> screen, FrameExtents frame)
    : label_(std::move(label)), screen_(std::move(screen)), frame_(frame) {
  live_ = {{0, 0}, {800, 600}};
  normal_ = live_;
}

// --- Test controls -------------------------------------------------------------------------------

void MemoryWindow::place(PhysicalPosition outer_position, PhysicalSize inner_size) {
  std::lock_guard lock(mutex_);
  live_ = {outer_position, inner_size};
  normal_ = live_;
}

void MemoryWindow::set_flags(Flags flags) {
  std::lock_guard lock(mutex_);
  flags_ = flags;
}

MemoryWindow::Flags MemoryWindow::flags() const {
  std::lock_guard lock(mutex_);
  return flags_;
}

PhysicalPosition MemoryWindow::normal_position() const {
  std::lock_guard lock(mutex_);
  // normal_ is saved when the window enters one of the two modes, so outside them it can be out of
  // date and the live geometry is the answer.
  return (flags_.maximized || flags_.fullscreen) ? normal_.position : live_.position;
}

PhysicalSize MemoryWindow::normal_size() const {
  std::lock_guard lock(mutex_);
  return (flags_.maximized || flags_.fullscreen) ? normal_.size : live_.size;
}

// The key is the bare name that query or operate is given, such as "set_fullscreen", not the log
// entry with its arguments. The failure stays until clear_failures, or until another message for
// that name replaces it.
void MemoryWindow::fail(std::string operation, std::string message) {
  std::lock_guard lock(mutex_);
  failures_[std::move(operation)] = std::move(message);
}

void MemoryWindow::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::vector<std::string> MemoryWindow::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

void MemoryWindow::clear_operations() {
  std::lock_guard lock(mutex_);
  operations_.clear();
}

std::vector<std::string> MemoryWindow::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

std::vector<std::string> MemoryWindow::navigations() const {
  std::lock_guard lock(mutex_);
  return navigations_;
}

size_t MemoryWindow::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

bool MemoryWindow::destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

// Passes the event on as given, without matching it to the window's state, even after the window
// is destroyed.
void MemoryWindow::fire(const WindowEvent& event) {
  Lock lock(mutex_);
  deliver(lock, {event});
}

// Stands for the user's hand: no failure check and no entry in operations(), but listeners get
// Moved if the position differs and is not hidden.
void MemoryWindow::user_move(PhysicalPosition outer_position) {
  Lock lock(mutex_);
  change_geometry(lock, {outer_position, live_.size});
}

void MemoryWindow::user_resize(PhysicalSize inner_size) {
  Lock lock(mutex_);
  change_geometry(lock, {live_.position, inner_size});
}

// --- Helpers ---------------------------------------------------------------------------------

Result<void> MemoryWindow::check(Lock&, std::string_view operation) const {
  // A destroyed window reports that first, ahead of a failure set by the test. The Lock& parameter
  // here and below marks that the caller holds the mutex.
  if (destroyed_) return fenmar::fail("window destroyed");
  if (auto it = failures_.find(operation); it != failures_.end()) return fenmar::fail(it->second);
  return {};
}

void MemoryWindow::log(Lock&, std::string entry) { operations_.push_back(std::move(entry)); }

FrameExtents MemoryWindow::frame(Lock&) const {
  // Neither an undecorated nor a full-screen window has a frame, so a caller that changes those
  // flags gets a different result before and after.
  if (!flags_.decorated || flags_.fullscreen) return {};
  return frame_;
}

std::optional<Monitor> MemoryWindow::monitor_of(Lock& lock) const {
  const auto& monitors = screen_->monitors;
  if (monitors.empty()) return std::nullopt;
  FrameExtents f = frame(lock);
  // The monitor is chosen by the center of the whole window, frame included: an unframed window
  // 800 wide at x 1600 has its center at 2000 and counts for a monitor that starts at 1920.
  int64_t cx = int64_t{live_.position.x} + (int64_t{live_.size.width} + f.left + f.right) / 2;
  int64_t cy = int64_t{live_.position.y} + (int64_t{live_.size.height} + f.top + f.bottom) / 2;
  for (const auto& monitor : monitors)
    if (contains(monitor, cx, cy)) return monitor;
  // Off every monitor: the window manager still puts it on one (the first, like a primary).
  return monitors.front();
}

// Events come from comparing the target with the old geometry, so setting the same one raises
// none. Moved goes ahead of Resized. With hidden positions the window still moves, but without a
// Moved event. The lock is released on return, even when there are no events.
void MemoryWindow::change_geometry(Lock& lock, Geometry target) {
  std::vector<WindowEvent> events;
  if (target.position != live_.position && positions_known_) {
    WindowEvent moved = event_of(WindowEventKind::Moved);
    moved.position = target.position;
    events.push_back(moved);
  }
  if (target.size != live_.size) {
    WindowEvent resized = event_of(WindowEventKind::Resized);
    resized.size = target.size;
    events.push_back(resized);
  }
  // Stored before delivery, so a handler that asks for the size or position gets the new one.
  live_ = target;
  deliver(lock, std::move(events));
}

void MemoryWindow::deliver(Lock& lock, std::vector<WindowEvent> events) {
  auto listeners = listeners_;
  lock.unlock();
  // Handlers may call back into the window (queries, operations), so they run unlocked.
  for (const auto& event : events) listeners.deliver(event);
}

// --- Queries ---------------------------------------------------------------------------------

template <class T, class Read>
Result<T> MemoryWindow::query(std::string_view name, Read read) const {
  // read runs with the lock held, so it must not call a method that locks again.
  Lock lock(mutex_);
  if (auto ok = check(lock, name); !ok) return std::unexpected(ok.error());
  return read(lock);
}

Result<PhysicalSize> MemoryWindow::inner_size() const {
  return query<PhysicalSize>("inner_size", [&](Lock&) { return live_.size; });
}

Result<PhysicalSize> MemoryWindow::outer_size() const {
  return query<PhysicalSize>("outer_size", [&](Lock& lock) {
    FrameExtents f = frame(lock);
    // A frame of 1 pixel left, right and bottom and 30 on top turns 800x600 into 802x631.
    return PhysicalSize{live_.size.width + static_cast<uint32_t>(f.left + f.right),
                        live_.size.height + static_cast<uint32_t>(f.top + f.bottom)};
  });
}

bool MemoryWindow::knows_position() const {
  Lock lock(mutex_);
  return positions_known_;
}

void MemoryWindow::hide_positions() {
  Lock lock(mutex_);
  positions_known_ = false;
}

Result<PhysicalPosition> MemoryWindow::inner_position() const {
  // Asked first because knows_position takes the lock itself. A hidden position is therefore
  // reported even when the window is destroyed.
  if (!knows_position()) return ::fenmar::fail(std::string(kPositionUnknown));
  return query<PhysicalPosition>("inner_position", [&](Lock& lock) {
    FrameExtents f = frame(lock);
    return PhysicalPosition{live_.position.x + f.left, live_.position.y + f.top};
  });
}

Result<PhysicalPosition> MemoryWindow::outer_position() const {
  if (!knows_position()) return ::fenmar::fail(std::string(kPositionUnknown));
  return query<PhysicalPosition>("outer_position", [&](Lock&) { return live_.position; });
}

Result<bool> MemoryWindow::is_maximized() const {
  return query<bool>("is_maximized", [&](Lock&) { return flags_.maximized; });
}
Result<bool> MemoryWindow::is_minimized() const {
  return query<bool>("is_minimized", [&](Lock&) { return flags_.minimized; });
}
Result<bool> MemoryWindow::is_fullscreen() const {
  return query<bool>("is_fullscreen", [&](Lock&) { return flags_.fullscreen; });
}
Result<bool> MemoryWindow::is_decorated() const {
  return query<bool>("is_decorated", [&](Lock&) { return flags_.decorated; });
}
Result<bool> MemoryWindow::is_visible() const {
  return query<bool>("is_visible", [&](Lock&) { return flags_.visible; });
}
Result<bool> MemoryWindow::is_focused() const {
  return query<bool>("is_focused", [&](Lock&) { return flags_.focused; });
}
Result<bool> MemoryWindow::is_resizable() const {
  // Fixed answers still go through query, so that a destroyed window and failures set by the test
  // affect them too.
  return query<bool>("is_resizable", [](Lock&) { return true; });
}
Result<bool> MemoryWindow::is_maximizable() const {
  return query<bool>("is_maximizable", [](Lock&) { return true; });
}
Result<bool> MemoryWindow::is_minimizable() const {
  return query<bool>("is_minimizable", [](Lock&) { return true; });
}
Result<bool> MemoryWindow::is_closable() const {
  return query<bool>("is_closable", [](Lock&) { return true; });
}
Result<bool> MemoryWindow::is_always_on_top() const {
  return query<bool>("is_always_on_top", [](Lock&) { return false; });
}
Result<bool> MemoryWindow::is_enabled() const {
  return query<bool>("is_enabled", [](Lock&) { return true; });
}
Result<std::string> MemoryWindow::title() const {
  return query<std::string>("title", [&](Lock&) { return title_; });
}
Result<double> MemoryWindow::scale_factor() const {
  return query<double>("scale_factor", [&](Lock& lock) {
    auto monitor = monitor_of(lock);
    return monitor ? monitor->scale_factor : 1.0;
  });
}
Result<Theme> MemoryWindow::theme() const {
  return query<Theme>("theme", [](Lock&) { return Theme::Light; });
}
Result<std::vector<Monitor>> MemoryWindow::available_monitors() const {
  return query<std::vector<Monitor>>("available_monitors", [&](Lock&) { return screen_->monitors; });
}
Result<std::optional<Monitor>> MemoryWindow::current_monitor() const {
  return query<std::optional<Monitor>>("current_monitor", [&](Lock& lock) { return monitor_of(lock); });
}
Result<std::optional<Monitor>> MemoryWindow::primary_monitor() const {
  return query<std::optional<Monitor>>("primary_monitor", [&](Lock&) {
    return screen_->monitors.empty() ? std::nullopt : std::optional<Monitor>(screen_->monitors.front());
  });
}
Result<std::optional<Monitor>> MemoryWindow::monitor_from_point(double x, double y) const {
  return query<std::optional<Monitor>>("monitor_from_point", [&](Lock&) -> std::optional<Monitor> {
    // Unlike current_monitor, which falls back to the first monitor, a point outside them all
    // gives an empty result, not an error.
    for (const auto& monitor : screen_->monitors)
      if (contains(monitor, static_cast<int64_t>(x), static_cast<int64_t>(y))) return monitor;
    return std::nullopt;
  });
}
Result<PhysicalPosition> MemoryWindow::cursor_position() const {
  return query<PhysicalPosition>("cursor_position", [&](Lock&) { return screen_->cursor; });
}

// --- Operations ------------------------------------------------------------------------------

template <class Apply>
Result<void> MemoryWindow::operate(std::string_view name, std::string entry, Apply apply) {
  // The entry is logged after the check and before the change. A refused call thus leaves no trace
  // in operations(), while one that changes nothing, such as maximizing twice, is logged and
  // succeeds. apply may return with the lock released, so nothing after it may touch the state.
  Lock lock(mutex_);
  if (auto ok = check(lock, name); !ok) return ok;
  log(lock, std::move(entry));
  apply(lock);
  return {};
}

Result<void> MemoryWindow::show() {
  return operate("show", "show", [&](Lock&) { flags_.visible = true; });
}

Result<void> MemoryWindow::hide() {
  return operate("hide", "hide", [&](Lock&) {
    flags_.visible = false;
    flags_.focused = false;
  });
}

Result<void> MemoryWindow::set_focus() {
  return operate("set_focus", "set_focus", [&](Lock& lock) {
    if (flags_.focused) return;
    // The flag is set before the event, so a handler that asks is_focused gets true. A window that
    // already has the focus raises no second event.
    flags_.focused = true;
    deliver(lock, {event_of(WindowEventKind::Focused)});
  });
}

Result<void> MemoryWindow::maximize() {
  return operate("maximize", "maximize", [&](Lock& lock) {
    if (flags_.maximized) return;
    auto monitor = monitor_of(lock);
    // A full-screen window's live geometry is the monitor's, so saving it would lose the normal
    // one that set_fullscreen stored.
    if (!flags_.fullscreen) normal_ = live_;
    flags_.maximized = true;
    // Under full screen the flag alone changes; set_fullscreen(false) applies the maximized size
    // later.
    if (flags_.fullscreen || !monitor) return;
    // The window manager fills the work area with the whole window, frame included.
    FrameExtents f = frame(lock);
    // With a 1920x1040 work area at (0, 40) and a frame of 30 on top alone, the outer position is
    // (0, 40) and the inner size 1920x1010.
    change_geometry(lock, {monitor->work_position,
                           {shrink(monitor->work_size.width, f.left + f.right),
                            shrink(monitor->work_size.height, f.top + f.bottom)}});
  });
}

Result<void> MemoryWindow::unmaximize() {
  return operate("unmaximize", "unmaximize", [&](Lock& lock) {
    if (!flags_.maximized) return;
    flags_.maximized = false;
    if (flags_.fullscreen) return;
    change_geometry(lock, normal_);
  });
}

Result<void> MemoryWindow::minimize() {
  return operate("minimize", "minimize", [&](Lock&) {
    flags_.minimized = true;
    flags_.focused = false;
  });
}

Result<void> MemoryWindow::unminimize() {
  return operate("unminimize", "unminimize", [&](Lock&) { flags_.minimized = false; });
}

Result<void> MemoryWindow::set_fullscreen(bool fullscreen) {
  return operate("set_fullscreen", fmt::format("set_fullscreen({})", fullscreen), [&](Lock& lock) {
    if (flags_.fullscreen == fullscreen) return;
    auto monitor = monitor_of(lock);
    if (fullscreen) {
      // A maximized window has saved its normal geometry already. Going from 800x600 to maximized
      // to full screen and back through both therefore ends at 800x600 again.
      if (!flags_.maximized) normal_ = live_;
      flags_.fullscreen = true;
      if (monitor) change_geometry(lock, {monitor->position, monitor->size});
      return;
    }
    // Cleared before frame is called, because a full-screen window counts as having no frame and
    // the maximized size would come out too large.
    flags_.fullscreen = false;
    if (flags_.maximized && monitor) {
      FrameExtents f = frame(lock);
      change_geometry(lock, {monitor->work_position,
                             {shrink(monitor->work_size.width, f.left + f.right),
                              shrink(monitor->work_size.height, f.top + f.bottom)}});
    } else {
      change_geometry(lock, normal_);
    }
  });
}

Result<void> MemoryWindow::set_decorations(bool decorated) {
  return operate("set_decorations", fmt::format("set_decorations({})", decorated),
                 [&](Lock&) { flags_.decorated = decorated; });
}

Result<void> MemoryWindow::set_title(std::string_view title) {
  return operate("set_title", fmt::format("set_title({})", title), [&](Lock&) { title_ = title; });
}

Result<void> MemoryWindow::set_inner_size(PhysicalSize size) {
  return operate("set_inner_size", fmt::format("set_inner_size({}, {})", size.width, size.height),
                 [&](Lock& lock) {
                   // A maximized or full-screen window keeps its size; the new one applies when it
                   // goes back to normal.
                   if (flags_.maximized || flags_.fullscreen) {
                     normal_.size = size;
                     return;
                   }
                   change_geometry(lock, {live_.position, size});
                 });
}

Result<void> MemoryWindow::set_outer_position(PhysicalPosition position) {
  return operate("set_outer_position", fmt::format("set_outer_position({}, {})", position.x, position.y),
                 [&](Lock& lock) {
                   // Where positions are hidden, the request is logged and succeeds but moves
                   // nothing.
                   if (!positions_known_) return;
                   if (flags_.maximized || flags_.fullscreen) {
                     normal_.position = position;
                     return;
                   }
                   change_geometry(lock, {position, live_.size});
                 });
}

Result<void> MemoryWindow::center() {
  return operate("center", "center", [&](Lock& lock) {
    auto monitor = monitor_of(lock);
    if (!monitor || flags_.maximized || flags_.fullscreen) return;
    FrameExtents f = frame(lock);
    int64_t outer_w = int64_t{live_.size.width} + f.left + f.right;
    int64_t outer_h = int64_t{live_.size.height} + f.top + f.bottom;
    // An outer size of 800x600 in a 1920x1040 work area at (0, 40) lands at (560, 260). The
    // arithmetic is signed, so a window larger than the area gets a negative offset: 2000 wide
    // gives -40.
    PhysicalPosition target{
        static_cast<int32_t>(monitor->work_position.x + (int64_t{monitor->work_size.width} - outer_w) / 2),
        static_cast<int32_t>(monitor->work_position.y + (int64_t{monitor->work_size.height} - outer_h) / 2)};
    change_geometry(lock, {target, live_.size});
  });
}

Result<void> MemoryWindow::start_dragging() {
  return operate("start_dragging", "start_dragging", [](Lock&) {});
}

Result<void> MemoryWindow::close() {
  return operate("close", "close", [&](Lock& lock) {
    // Handlers of CloseRequested still find a working window; the close goes on whatever they do.
    deliver(lock, {event_of(WindowEventKind::CloseRequested)});
    // deliver has released the lock, and the writes below need it. Because destroyed_ is set
    // before the second delivery, a Destroyed handler that calls title() gets "window destroyed".
    lock.lock();
    destroyed_ = true;
    flags_.visible = false;
    flags_.focused = false;
    deliver(lock, {event_of(WindowEventKind::Destroyed)});
  });
}

Result<void> MemoryWindow::navigate(std::string_view url) {
  return operate("navigate", fmt::format("navigate({})", url), [&](Lock&) {
    url_ = url;
    navigations_.emplace_back(url);
  });
}

void MemoryWindow::eval(std::string script) {
  std::lock_guard lock(mutex_);
  // Scripts for a destroyed window are dropped in silence, as there is no result to carry an
  // error.
  if (destroyed_) return;
  scripts_.push_back(std::move(script));
}

void MemoryWindow::lose_page() {
  std::lock_guard lock(mutex_);
  ++page_generation_;
}

uint64_t MemoryWindow::page_generation() const {
  std::lock_guard lock(mutex_);
  return page_generation_;
}

void MemoryWindow::eval_in_page(uint64_t generation, std::string script) {
  std::lock_guard lock(mutex_);
  // A script meant for a page that has since been lost is dropped: if page_generation() gave 4 and
  // lose_page makes it 5, a call with 4 records nothing.
  if (destroyed_ || generation != page_generation_) return;
  scripts_.push_back(std::move(script));
}

std::string MemoryWindow::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

ListenerId MemoryWindow::on_event(std::function<void(const WindowEvent&)> handler) {
  std::lock_guard lock(mutex_);
  return listeners_.add(std::move(handler));
}

}  // namespace fenmar::host::testing
