#pragma once
// A window with its one web view, as facilities see it. The GTK backend and the in-memory test
// backend both implement this; every call is made on the main thread unless it says otherwise.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/types.h"
#include "support/core/error.h"

namespace fenmar::host {

enum class WindowEventKind {
  Resized,             // size: new inner size
  Moved,               // position: new outer position
  CloseRequested,      // the user asked to close; handlers run before the window goes
  Destroyed,
  Focused,
  Blurred,
  ScaleFactorChanged,  // scale_factor, size: new inner size
  ThemeChanged,        // theme
  DragEnter,           // paths, position
  DragOver,            // position
  DragDrop,            // paths, position
  DragLeave,
};

struct WindowEvent {
  WindowEventKind kind{};
  PhysicalSize size;
  PhysicalPosition position;
  double scale_factor = 1.0;
  Theme theme = Theme::Light;
  std::vector<std::string> paths;
};

using ListenerId = uint64_t;

class Window {
 public:
  virtual ~Window() = default;

  // The window's label; its web view carries the same label.
  virtual const std::string& label() const = 0;

  // Queries.
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual Result<PhysicalPosition> inner_position() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Result<bool> is_decorated() const = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_focused() const = 0;
  virtual Result<bool> is_resizable() const = 0;
  virtual Result<bool> is_maximizable() const = 0;
  virtual Result<bool> is_minimizable() const = 0;
  virtual Result<bool> is_closable() const = 0;
  virtual Result<bool> is_always_on_top() const = 0;
  virtual Result<bool> is_enabled() const = 0;
  virtual Result<std::string> title() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<Theme> theme() const = 0;
  virtual Result<std::vector<Monitor>> available_monitors() const = 0;
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  virtual Result<std::optional<Monitor>> monitor_from_point(double x, double y) const = 0;
  virtual Result<PhysicalPosition> cursor_position() const = 0;
  // Whether the window system tells and takes a window's place. Some do not (a Wayland
  // compositor places its windows itself): outer_position() and inner_position() then fail,
  // set_outer_position() does nothing and no Moved event comes.
  virtual bool knows_position() const { return true; }
  // The error text of a position query where positions are unknown.
  static constexpr std::string_view kPositionUnknown = "the window system does not tell window positions";

  // Operations.
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  virtual Result<void> set_decorations(bool decorated) = 0;
  virtual Result<void> set_title(std::string_view title) = 0;
  virtual Result<void> set_inner_size(PhysicalSize size) = 0;
  virtual Result<void> set_outer_position(PhysicalPosition position) = 0;
  virtual Result<void> center() = 0;
  virtual Result<void> start_dragging() = 0;
  // Asks the window to close, as the user's close button does (close-requested, then destroy).
  virtual Result<void> close() = 0;

  // The web view.
  virtual Result<void> navigate(std::string_view url) = 0;
  // Runs a script in the top frame of the current page. May be called from any thread: the
  // backend forwards it to the main loop.
  virtual void eval(std::string script) = 0;
  // The address of the page the web view shows now (the top frame's).
  virtual std::string url() const = 0;
  // Which page the web view shows, as a number that changes whenever the web view loses its
  // page with the process that ran it (a crash, a kill) and a new page takes its place.
  // Navigations keep it: late answers of a document that navigated away reach the next one,
  // whose bridge drops them. Any thread.
  virtual uint64_t page_generation() const { return 0; }
  // Runs a script as eval() does, but only in the page of `generation`: once the web view has
  // lost that page with its process the script is dropped, so that an answer meant for a dead
  // page never runs in the one that took its place. Any thread. Backends whose web views never
  // lose their page only compare the number now.
  virtual void eval_in_page(uint64_t generation, std::string script) {
    if (generation == page_generation()) eval(std::move(script));
  }

  // Window events, delivered on the main thread in subscription order.
  virtual ListenerId on_event(std::function<void(const WindowEvent&)> handler) = 0;
};

// A backend window's event subscribers. Not locked: a backend that subscribes and delivers on
// more than one thread guards it itself.
class WindowListeners {
 public:
  ListenerId add(std::function<void(const WindowEvent&)> handler) {
    ListenerId id = next_++;
    handlers_.emplace_back(id, std::move(handler));
    return id;
  }
  // In subscription order. A handler subscribed while an event is delivered hears the next one.
  void deliver(const WindowEvent& event) const {
    auto handlers = handlers_;
    for (const auto& [id, handler] : handlers) handler(event);
  }
  size_t size() const { return handlers_.size(); }

 private:
  std::vector<std::pair<ListenerId, std::function<void(const WindowEvent&)>>> handlers_;
  ListenerId next_ = 1;
};

}  // namespace fenmar::host
