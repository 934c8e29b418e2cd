#pragma once
// A window that lives only in memory, for unit tests of facilities. It behaves like a window
// under an ordinary window manager: the frame sits around the inner area, maximizing moves the
// window to its monitor's work area (Moved, then Resized), full screen covers the monitor, and
// every state change that a real window reports as an event is reported to subscribers,
// synchronously, on the calling thread.
//
// Tests steer it and look at it:
//  - operations() lists the operations performed, in order, as "maximize",
//    "set_outer_position(10, 20)", "set_inner_size(800, 600)", "set_fullscreen(true)", ...
//    (queries are not listed; failed operations are not listed);
//  - fail("set_inner_size", "text") makes every later call of that operation or query fail
//    with the text, until clear_failures();
//  - fire() delivers any event; user_move()/user_resize() act as the user dragging the window;
//  - scripts() and navigations() record eval() (and eval_in_page() while the page lives) and
//    navigate().
// After close() (CloseRequested, then Destroyed) every call fails with "window destroyed".
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/window.h"

namespace fenmar::host::testing {

// The monitors that every window of a backend sees; a test may change them at any time.
struct MemoryScreen {
  std::vector<Monitor> monitors;
  PhysicalPosition cursor;
};

// Space the window manager's frame adds around the inner area of a decorated window.
struct FrameExtents {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// A monitor with the given physical geometry; the work area leaves `panel` pixels at the top.
Monitor make_monitor(std::string name, int32_t x, int32_t y, uint32_t width, uint32_t height,
                     double scale = 1.0, uint32_t panel = 0);

class MemoryWindow final : public Window {
 public:
  static constexpr FrameExtents kDefaultFrame{2, 30, 2, 2};

  MemoryWindow(std::string label, std::shared_ptr<MemoryScreen> screen,
               FrameExtents frame = kDefaultFrame);

  // --- Test controls -------------------------------------------------------------------------
  // Puts the window somewhere without events or log entries (the state a test starts from).
  void place(PhysicalPosition outer_position, PhysicalSize inner_size);
  struct Flags {
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool visible = true;
    bool focused = false;
  };
  void set_flags(Flags flags);  // no events, no log entries
  Flags flags() const;
  // The geometry a maximized or full-screen window goes back to.
  PhysicalPosition normal_position() const;
  PhysicalSize normal_size() const;

  void fail(std::string operation, std::string message);
  void clear_failures();
  std::vector<std::string> operations() const;
  void clear_operations();
  std::vector<std::string> scripts() const;
  std::vector<std::string> navigations() const;
  size_t listener_count() const;
  bool destroyed() const;

  // The web view loses its page with the process that ran it: page_generation() moves on and
  // scripts meant for the lost page are dropped from now on.
  void lose_page();

  // Delivers an event to the subscribers as the platform would.
  void fire(const WindowEvent& event);
  // The user drags the window or its edge: state changes, then Moved/Resized.
  void user_move(PhysicalPosition outer_position);
  void user_resize(PhysicalSize inner_size);
  // A window system that keeps window places to itself (as Wayland does): from now on
  // outer/inner_position fail, set_outer_position changes nothing and no Moved event comes.
  void hide_positions();

  // --- Window ----------------------------------------------------------------------------------
  const std::string& label() const override { return label_; }

  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalSize> outer_size() const override;
  Result<PhysicalPosition> inner_position() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<bool> is_maximized() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_fullscreen() const override;
  Result<bool> is_decorated() const override;
  Result<bool> is_visible() const override;
  Result<bool> is_focused() const override;
  Result<bool> is_resizable() const override;
  Result<bool> is_maximizable() const override;
  Result<bool> is_minimizable() const override;
  Result<bool> is_closable() const override;
  Result<bool> is_always_on_top() const override;
  Result<bool> is_enabled() const override;
  Result<std::string> title() const override;
  Result<double> scale_factor() const override;
  Result<Theme> theme() const override;
  Result<std::vector<Monitor>> available_monitors() const override;
  Result<std::optional<Monitor>> current_monitor() const override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  Result<std::optional<Monitor>> monitor_from_point(double x, double y) const override;
  Result<PhysicalPosition> cursor_position() const override;
  bool knows_position() const override;

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<void> set_decorations(bool decorated) override;
  Result<void> set_title(std::string_view title) override;
  Result<void> set_inner_size(PhysicalSize size) override;
  Result<void> set_outer_position(PhysicalPosition position) override;
  Result<void> center() override;
  Result<void> start_dragging() override;
  Result<void> close() override;

  Result<void> navigate(std::string_view url) override;
  void eval(std::string script) override;
  std::string url() const override;
  uint64_t page_generation() const override;
  void eval_in_page(uint64_t generation, std::string script) override;

  ListenerId on_event(std::function<void(const WindowEvent&)> handler) override;

 private:
  struct Geometry {
    PhysicalPosition position;  // outer
    PhysicalSize size;          // inner
  };
  using Lock = std::unique_lock<std::mutex>;

  template <class T, class Read>
  Result<T> query(std::string_view name, Read read) const;
  // Checks for failures, logs the entry, then applies the change under the lock.
  template <class Apply>
  Result<void> operate(std::string_view name, std::string entry, Apply apply);
  Result<void> check(Lock& lock, std::string_view operation) const;
  void log(Lock& lock, std::string entry);
  FrameExtents frame(Lock& lock) const;
  std::optional<Monitor> monitor_of(Lock& lock) const;
  // Moves the live geometry and reports what changed, after the lock is released.
  void change_geometry(Lock& lock, Geometry target);
  void deliver(Lock& lock, std::vector<WindowEvent> events);

  const std::string label_;
  std::shared_ptr<MemoryScreen> screen_;
  const FrameExtents frame_;

  mutable std::mutex mutex_;
  Geometry live_;
  Geometry normal_;  // kept while maximized or full screen
  Flags flags_;
  bool positions_known_ = true;
  bool destroyed_ = false;
  uint64_t page_generation_ = 0;
  std::string title_;
  std::string url_;
  std::map<std::string, std::string, std::less<>> failures_;
  std::vector<std::string> operations_;
  std::vector<std::string> scripts_;
  std::vector<std::string> navigations_;
  WindowListeners listeners_;
};

}  // namespace fenmar::host::testing
