#pragma once
// Looking at and acting on the top-level windows of the test display, from outside, as a user
// or a window manager would: window properties over Xlib, input through xdotool (XTEST).
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "tests/e2e/harness/process.h"

struct _XDisplay;

namespace fenmar::e2e {

class Display;
using WindowId = unsigned long;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& rect);

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Size& size);

class Windows {
 public:
  explicit Windows(const Display& display);
  ~Windows();
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  // Managed top-level windows (the window manager's client list), oldest first.
  std::vector<WindowId> list() const;
  // The first managed window with this title (and this _NET_WM_PID when pid is given) that is
  // mapped; waits for it.
  std::optional<WindowId> find(std::string_view title, std::optional<pid_t> pid = std::nullopt,
                               std::chrono::milliseconds timeout = 30s) const;
  // The first mapped managed window of the process.
  std::optional<WindowId> find_by_pid(pid_t pid, std::chrono::milliseconds timeout = 30s) const;

  // Queries (fresh from the X server each time).
  bool exists(WindowId window) const;
  std::string title(WindowId window) const;
  std::optional<pid_t> pid(WindowId window) const;
  bool viewable(WindowId window) const;
  std::optional<WindowId> active() const;  // _NET_ACTIVE_WINDOW
  // The client area (what GTK calls the inner size) in root coordinates.
  Rect geometry(WindowId window) const;
  // Left, right, top, bottom frame sizes the window manager added (_NET_FRAME_EXTENTS).
  std::vector<long> frame_extents(WindowId window) const;
  // The minimum/maximum size of WM_NORMAL_HINTS, if set.
  std::optional<Size> min_size(WindowId window) const;
  std::optional<Size> max_size(WindowId window) const;
  // _NET_WM_STATE atom names, e.g. "_NET_WM_STATE_MAXIMIZED_VERT".
  std::vector<std::string> state(WindowId window) const;
  // WM_STATE says IconicState: the window is minimised.
  bool iconic(WindowId window) const;
  // WM_HINTS carries the urgency hint: the window asks for the user's attention.
  bool urgent(WindowId window) const;

  // Actions.
  void move(WindowId window, int x, int y);             // asks for a new position (via the WM)
  void resize(WindowId window, int width, int height);  // asks for a new client size (via the WM)
  void close(WindowId window);                          // WM_DELETE_WINDOW, as the close button
  void minimize(WindowId window);                       // WM_CHANGE_STATE, as the minimise button
  // Asks the window manager to maximize or restore the window (_NET_WM_STATE, both directions),
  // as the title bar's maximize button does.
  void set_maximized(WindowId window, bool maximized);
  void activate(WindowId window);                       // raise and focus, waits until active
  // Activates the window and types keys through XTEST, e.g. "ctrl+plus", "ctrl+0".
  void key(WindowId window, std::string_view keys);
  // Activates the window, moves the pointer to (x, y) inside it and turns the wheel: positive
  // clicks up (button 4), negative down (button 5), with the modifier held ("" for none).
  void wheel(WindowId window, int clicks, std::string_view modifier = "ctrl", int x = 200, int y = 200);
  // Drags files onto the window as a file manager does (XDND, version 5): enters at (x, y) of
  // the client area, moves a few pixels, then drops (or leaves, when drop is false). Answers
  // the target's requests for the file list while doing so.
  struct DragResult {
    bool aware = false;     // the window takes XDND drags at all
    bool accepted = false;  // its last XdndStatus accepted the drag
    bool finished = false;  // XdndFinished arrived after the drop
    bool succeeded = false; // ... and said the drop was performed
    int data_requests = 0;  // how often the target asked for the file list
  };
  DragResult drag_files(WindowId window, const std::vector<std::string>& paths, int x = 300, int y = 300,
                        bool drop = true);

  // Runs xdotool with these arguments on the test display.
  CommandResult xdotool(const std::vector<std::string>& args) const;

  // Polls condition until it holds; false on timeout.
  static bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s);

 private:
  std::vector<long> cardinals(WindowId window, std::string_view property) const;
  std::vector<unsigned long> window_list(WindowId window, std::string_view property) const;
  unsigned long atom(std::string_view name) const;

  const Display& display_;
  _XDisplay* x_ = nullptr;
};

}  // namespace fenmar::e2e
