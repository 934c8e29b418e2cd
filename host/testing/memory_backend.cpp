/*
 * Plays the system's part for tests: it records what it was asked to do, hands out MemoryWindows
 * that share one screen, and runs posted tasks from a queue. run or run_pending takes the tasks
 * out one by one and calls them with the mutex released, so a task may itself post or quit. log
 * takes the same mutex, which is not recursive, so callers leave their locked block first. Windows
 * and setups are kept after creation, and lookups by label search them from the newest.
 */
#include "host/testing/memory_backend.h"

#include <cmath>

namespace fenmar::host::testing {

MemoryBackend::MemoryBackend() { screen_->monitors = {make_monitor("memory-0", 0, 0, 1920, 1080, 1.0, 40)}; }

// Windows share this screen object, so those that already exist see the new list at their next
// query; they are not moved and get no event.
void MemoryBackend::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  screen_->monitors = std::move(monitors);
}

std::shared_ptr<MemoryWindow> MemoryBackend::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // The latest window of that label: a label may be reused after its window is gone.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if ((*it)->label() == label) return *it;
  return nullptr;
}

std::vector<std::shared_ptr<MemoryWindow>> MemoryBackend::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::optional<WebViewSetup> MemoryBackend::setup_of(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (auto it = setups_.rbegin(); it != setups_.rend(); ++it)
    if (it->first == label) return it->second;
  return std::nullopt;
}

void MemoryBackend::fail_window_creation(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  window_failure_ = std::move(message);
}

bool MemoryBackend::tray_icon_present() const {
  std::lock_guard lock(mutex_);
  return tray_.has_value();
}

std::optional<config::TrayIconConfig> MemoryBackend::tray_icon() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

void MemoryBackend::fail_tray_icon(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  tray_failure_ = std::move(message);
}

std::vector<std::string> MemoryBackend::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

void MemoryBackend::log(std::string entry) {
  std::lock_guard lock(mutex_);
  operations_.push_back(std::move(entry));
}

Result<std::shared_ptr<Window>> MemoryBackend::create_window(const config::WindowConfig& definition,
                                                             const WebViewSetup& setup) {
  {
    std::lock_guard lock(mutex_);
    // A refused creation returns before the log entry and adds no window.
    if (window_failure_) return fail(*window_failure_);
  }
  log("create_window(" + definition.label + ")");
  auto window = std::make_shared<MemoryWindow>(definition.label, screen_, frame_);
  if (positions_hidden_) window->hide_positions();

  // Logical sizes become physical with the scale of the monitor the window opens on.
  double scale = screen_->monitors.empty() ? 1.0 : screen_->monitors.front().scale_factor;
  // A width of 801 at scale 1.25 becomes 1001 pixels.
  PhysicalSize size{static_cast<uint32_t>(std::lround(definition.width * scale)),
                    static_cast<uint32_t>(std::lround(definition.height * scale))};
  PhysicalPosition position{};
  // x and y count as a pair: with one of them missing the window starts at (0, 0).
  if (definition.x && definition.y)
    position = {static_cast<int32_t>(std::lround(*definition.x * scale)),
                static_cast<int32_t>(std::lround(*definition.y * scale))};
  window->place(position, size);
  // Decorations must be set before center and maximize, which count the frame. Centering comes
  // before maximizing, because a maximized window ignores center and its normal place is saved on
  // the way in.
  window->set_flags({.maximized = false,
                     .minimized = false,
                     .fullscreen = false,
                     .decorated = definition.decorations,
                     .visible = false,
                     .focused = false});
  (void)window->set_title(definition.title);
  if (definition.center) (void)window->center();
  if (definition.maximized) (void)window->maximize();
  if (definition.fullscreen) (void)window->set_fullscreen(true);
  if (definition.visible) (void)window->show();
  if (definition.visible && definition.focus) (void)window->set_focus();
  if (!definition.url.empty()) (void)window->navigate(definition.url);

  std::lock_guard lock(mutex_);
  windows_.push_back(window);
  setups_.emplace_back(definition.label, setup);
  return std::static_pointer_cast<Window>(window);
}

Result<void> MemoryBackend::create_tray_icon(const config::TrayIconConfig& definition, const config::Image&) {
  {
    std::lock_guard lock(mutex_);
    // On failure an icon set earlier stays, and nothing is logged.
    if (tray_failure_) return fail(*tray_failure_);
    tray_ = definition;
  }
  log("create_tray_icon");
  return {};
}

void MemoryBackend::remove_tray_icon() {
  {
    std::lock_guard lock(mutex_);
    tray_.reset();
  }
  log("remove_tray_icon");
}

// Runs until the queue is empty, even past a quit: with two tasks queued, the first of which posts
// another, the result is 3.
size_t MemoryBackend::run_pending() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    if (task) task();
    ++ran;
  }
}

size_t MemoryBackend::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool MemoryBackend::quit_requested() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

void MemoryBackend::wait_for_quit(bool wait) {
  std::lock_guard lock(mutex_);
  wait_for_quit_ = wait;
}

Result<void> MemoryBackend::run(std::function<void()> on_ready) {
  log("run");
  {
    std::lock_guard lock(mutex_);
    // Reset before on_ready, so that a quit from inside it still ends the run before the first
    // task.
    quit_ = false;
  }
  if (on_ready) on_ready();
  // One task at a time, so that a task that quits ends the loop before the next one runs.
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      if (quit_) return {};
      if (queue_.empty()) {
        if (!wait_for_quit_) {
          quit_ = true;
          return {};
        }
        // Waiting releases the mutex, so that post and quit can get in. A quit wins over queued
        // tasks, which then stay in the queue.
        posted_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (quit_) return {};
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    if (task) task();
  }
}

bool MemoryBackend::end_session() {
  if (!session_end_) return false;
  session_end_();
  return true;
}

void MemoryBackend::quit() {
  {
    std::lock_guard lock(mutex_);
    // A second call before the next run changes nothing and logs nothing.
    if (quit_) return;
    quit_ = true;
  }
  log("quit");
  posted_.notify_all();
}

void MemoryBackend::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  posted_.notify_all();
}

}  // namespace fenmar::host::testing
