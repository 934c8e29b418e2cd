#pragma once
// The in-memory backend for unit tests: windows are MemoryWindows on a settable list of
// monitors, the tray icon is a flag, and the main loop is a queue the test controls.
//
// The loop: post() only queues. run_pending() runs the queued tasks (and those they queue) on the
// calling thread. run() calls on_ready, then runs queued tasks until quit() is called; when the
// queue is empty it returns as if quit() had been called, unless wait_for_quit(true) was set,
// in which case it waits for posts from other threads (a worker's completion) or for quit().
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/testing/memory_window.h"

namespace fenmar::host::testing {

class MemoryBackend final : public Backend {
 public:
  // Starts with one 1920x1080 monitor at (0, 0), scale 1, a 40-pixel panel at the top.
  MemoryBackend();

  // Screen.
  void set_monitors(std::vector<Monitor> monitors);
  const std::shared_ptr<MemoryScreen>& screen() const { return screen_; }
  void set_frame(FrameExtents frame) { frame_ = frame; }
  // Windows created from now on keep their places to themselves (MemoryWindow::hide_positions).
  void hide_window_positions() { positions_hidden_ = true; }

  // Windows created so far (also the destroyed ones), and what each web view was given.
  std::shared_ptr<MemoryWindow> window(std::string_view label) const;
  std::vector<std::shared_ptr<MemoryWindow>> windows() const;
  std::optional<WebViewSetup> setup_of(std::string_view label) const;
  // Every later create_window fails with the text (nullopt: succeed again).
  void fail_window_creation(std::optional<std::string> message);

  // Tray icon.
  bool tray_icon_present() const;
  std::optional<config::TrayIconConfig> tray_icon() const;
  void fail_tray_icon(std::optional<std::string> message);

  // What the backend was asked to do, in order: "create_window(main)", "create_tray_icon",
  // "remove_tray_icon", "run", "quit".
  std::vector<std::string> operations() const;

  // Loop.
  size_t run_pending();
  size_t pending() const;
  bool quit_requested() const;
  void wait_for_quit(bool wait);
  // The system's notice that the session ends: calls what the app gave on_session_end, as a
  // backend does inside its handling of the notice. False when nothing was given.
  bool end_session();

  // Backend.
  Result<std::shared_ptr<Window>> create_window(const config::WindowConfig& definition,
                                                const WebViewSetup& setup) override;
  Result<void> create_tray_icon(const config::TrayIconConfig& definition, const config::Image& image) override;
  void remove_tray_icon() override;
  Result<void> run(std::function<void()> on_ready) override;
  void quit() override;
  void post(std::function<void()> task) override;
  void on_session_end(std::function<void()> handler) override { session_end_ = std::move(handler); }

 private:
  void log(std::string entry);

  std::shared_ptr<MemoryScreen> screen_ = std::make_shared<MemoryScreen>();
  FrameExtents frame_ = MemoryWindow::kDefaultFrame;
  bool positions_hidden_ = false;

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  bool wait_for_quit_ = false;
  std::vector<std::shared_ptr<MemoryWindow>> windows_;
  std::vector<std::pair<std::string, WebViewSetup>> setups_;
  std::optional<std::string> window_failure_;
  std::optional<std::string> tray_failure_;
  std::function<void()> session_end_;
  std::optional<config::TrayIconConfig> tray_;
  std::vector<std::string> operations_;
};

}  // namespace fenmar::host::testing
