/*
 * Reads window state over one Xlib connection and acts on windows with client messages or xdotool
 * child processes. Properties go through cardinals(), which turns a failed read into an empty
 * list, so queries on a vanished window give empty, false or zero answers. find() and
 * find_by_pid() repeat such queries in wait_until() until a match appears or time runs out.
 * Keyboard and wheel input first goes through activate(), as xdotool types into whatever has the
 * focus. drag_files() plays the source side of a drag by itself, answering the target's selection
 * requests while it waits for its replies.
 */
#include "tests/e2e/harness/windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <stdexcept>
#include <thread>

#include "tests/e2e/harness/display.h"

namespace fenmar::e2e {

// Prints the X geometry form, so Rect{10, 20, 800, 600} gives "800x600+10+20"; a negative position
// keeps its sign after the plus, as in "+-5".
std::ostream& operator<<(std::ostream& out, const Rect& rect) {
  return out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}
std::ostream& operator<<(std::ostream& out, const Size& size) { return out << size.width << "x" << size.height; }

namespace {

// Windows vanish while tests look at them (that is often the point); a BadWindow must not end
// the test program.
int ignore_x_errors(::Display*, XErrorEvent*) { return 0; }

}  // namespace

// The error handler belongs to the whole process, not to this connection, so Xlib errors elsewhere
// in the test program are ignored too. The display is kept by reference and must outlive this
// object.
Windows::Windows(const Display& display) : display_(display) {
  XSetErrorHandler(ignore_x_errors);
  x_ = XOpenDisplay(display.name().c_str());
  if (!x_) throw std::runtime_error("cannot open display " + display.name());
}

Windows::~Windows() {
  if (x_) XCloseDisplay(x_);
}

// Passing False creates the atom when no client has interned the name yet. The copy into a string
// supplies the terminating zero that a string_view need not have.
unsigned long Windows::atom(std::string_view name) const {
  return XInternAtom(x_, std::string(name).c_str(), False);
}

// Accepts any property type, so the same reader serves numbers, atoms and window ids. Reads at
// most 1024 items.
std::vector<long> Windows::cardinals(WindowId window, std::string_view property) const {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(x_, window, atom(property), 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    // Xlib hands out format 32 data as an array of C long, even where long has 64 bits; reading it
    // as 32-bit integers would give wrong values there.
    auto* values = reinterpret_cast<long*>(data);
    out.assign(values, values + count);
  }
  if (data) XFree(data);
  return out;
}

std::vector<unsigned long> Windows::window_list(WindowId window, std::string_view property) const {
  std::vector<unsigned long> out;
  for (long value : cardinals(window, property)) out.push_back(static_cast<unsigned long>(value));
  return out;
}

std::vector<WindowId> Windows::list() const { return window_list(DefaultRootWindow(x_), "_NET_CLIENT_LIST"); }

bool Windows::exists(WindowId window) const {
  XWindowAttributes attributes;
  return XGetWindowAttributes(x_, window, &attributes) != 0;
}

// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME through XFetchName. The
// length of 4096 counts 32-bit units, so up to 16384 bytes are read.
std::string Windows::title(WindowId window) const {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(x_, window, atom("_NET_WM_NAME"), 0, 4096, False, atom("UTF8_STRING"), &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 8) {
    out.assign(reinterpret_cast<char*>(data), count);
  } else {
    char* name = nullptr;
    if (XFetchName(x_, window, &name) && name) out = name;
    if (name) XFree(name);
  }
  if (data) XFree(data);
  return out;
}

std::optional<pid_t> Windows::pid(WindowId window) const {
  auto values = cardinals(window, "_NET_WM_PID");
  if (values.empty()) return std::nullopt;
  return static_cast<pid_t>(values[0]);
}

bool Windows::viewable(WindowId window) const {
  XWindowAttributes attributes;
  return XGetWindowAttributes(x_, window, &attributes) && attributes.map_state == IsViewable;
}

// Both a missing property and a window id of 0, meaning that no window is active, give nullopt.
std::optional<WindowId> Windows::active() const {
  auto values = window_list(DefaultRootWindow(x_), "_NET_ACTIVE_WINDOW");
  if (values.empty() || values[0] == 0) return std::nullopt;
  return values[0];
}

// A window that is gone gives an all-zero Rect.
Rect Windows::geometry(WindowId window) const {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x_, window, &attributes)) return {};
  int x = 0, y = 0;
  Window child = 0;
  // The position in the attributes is relative to the parent, which is the frame once a window
  // manager has reparented the window. Translating the window's own (0, 0) gives root coordinates
  // either way.
  XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
  return Rect{x, y, attributes.width, attributes.height};
}

std::vector<long> Windows::frame_extents(WindowId window) const { return cardinals(window, "_NET_FRAME_EXTENTS"); }

std::optional<Size> Windows::min_size(WindowId window) const {
  XSizeHints hints{};
  long supplied = 0;
  // The flag tells whether the program set this hint at all; without the check an unset minimum
  // would come back as 0x0.
  if (!XGetWMNormalHints(x_, window, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
  return Size{hints.min_width, hints.min_height};
}

std::optional<Size> Windows::max_size(WindowId window) const {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(x_, window, &hints, &supplied) || !(hints.flags & PMaxSize)) return std::nullopt;
  return Size{hints.max_width, hints.max_height};
}

std::vector<std::string> Windows::state(WindowId window) const {
  std::vector<std::string> out;
  for (long value : cardinals(window, "_NET_WM_STATE")) {
    char* name = XGetAtomName(x_, static_cast<Atom>(value));
    if (name) {
      out.emplace_back(name);
      XFree(name);
    }
  }
  return out;
}

bool Windows::iconic(WindowId window) const {
  const auto values = cardinals(window, "WM_STATE");
  // The first item of WM_STATE is the state itself. A window without the property counts as not
  // iconic.
  return !values.empty() && values[0] == IconicState;
}

bool Windows::urgent(WindowId window) const {
  XWMHints* hints = XGetWMHints(x_, window);
  const bool urgent = hints && (hints->flags & XUrgencyHint);
  if (hints) XFree(hints);
  return urgent;
}

// Only asks the window manager; poll iconic() to see the result. The flush sends the request now,
// as Xlib would otherwise keep it in its buffer.
void Windows::minimize(WindowId window) {
  XIconifyWindow(x_, window, DefaultScreen(x_));
  XFlush(x_);
}

// Fetches the client list anew on each poll, so windows opened during the wait are seen. Gives
// nullopt on timeout.
std::optional<WindowId> Windows::find(std::string_view title_text, std::optional<pid_t> pid_value,
                                      std::chrono::milliseconds timeout) const {
  std::optional<WindowId> found;
  wait_until(
      [&] {
        for (WindowId window : list()) {
          if (title(window) != title_text || !viewable(window)) continue;
          // pid() is nullopt for a window without _NET_WM_PID, which differs from any given pid,
          // so such a window is skipped when a pid is asked for.
          if (pid_value && pid(window) != pid_value) continue;
          found = window;
          return true;
        }
        return false;
      },
      timeout);
  return found;
}

std::optional<WindowId> Windows::find_by_pid(pid_t pid_value, std::chrono::milliseconds timeout) const {
  std::optional<WindowId> found;
  wait_until(
      [&] {
        for (WindowId window : list()) {
          if (pid(window) == pid_value && viewable(window)) {
            found = window;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

CommandResult Windows::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, display_.tool_environment());
}

// Returns without waiting for the window to arrive, and drops xdotool's result; poll geometry()
// before relying on the new position. The same holds for resize().
void Windows::move(WindowId window, int x, int y) {
  xdotool({"windowmove", std::to_string(window), std::to_string(x), std::to_string(y)});
}

void Windows::resize(WindowId window, int width, int height) {
  xdotool({"windowsize", std::to_string(window), std::to_string(width), std::to_string(height)});
}

void Windows::close(WindowId window) {
  // What a window manager sends when the user clicks the close button.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom("WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window. This is a request that the program handles in its own time, so the window may still
  // exist on return.
  XSendEvent(x_, window, False, NoEventMask, &event);
  XFlush(x_);
}

void Windows::set_maximized(WindowId window, bool maximized) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom("_NET_WM_STATE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = maximized ? 1 : 0;  // _NET_WM_STATE_ADD / _NET_WM_STATE_REMOVE
  // Both directions travel in one message, so the window manager can change them together.
  event.xclient.data.l[1] = static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT"));
  event.xclient.data.l[2] = static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
  event.xclient.data.l[3] = 1;  // a normal application
  // The message goes to the root window with the substructure masks because that is where the
  // window manager listens for such requests.
  XSendEvent(x_, DefaultRootWindow(x_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x_);
}

// Returns normally even if the window is still not active after 10 s; callers who depend on it can
// check active().
void Windows::activate(WindowId window) {
  xdotool({"windowactivate", "--sync", std::to_string(window)});
  wait_until([&] { return active() == window; }, 10s);
}

void Windows::key(WindowId window, std::string_view keys) {
  activate(window);
  xdotool({"key", "--clearmodifiers", std::string(keys)});
}

// Pointer move, modifier and clicks form one xdotool command line, which keeps their order. With
// clicks -3 and "ctrl" it ends in "keydown ctrl click --repeat 3 --delay 50 5 keyup ctrl". The
// closing keyup matters: without it the modifier would stay pressed on the test display for later
// input.
void Windows::wheel(WindowId window, int clicks, std::string_view modifier, int x, int y) {
  activate(window);
  std::vector<std::string> args = {"mousemove", "--window", std::to_string(window), std::to_string(x),
                                   std::to_string(y)};
  if (!modifier.empty()) args.insert(args.end(), {"keydown", std::string(modifier)});
  args.insert(args.end(), {"click", "--repeat", std::to_string(clicks < 0 ? -clicks : clicks), "--delay", "50",
                           clicks < 0 ? "5" : "4"});
  if (!modifier.empty()) args.insert(args.end(), {"keyup", std::string(modifier)});
  xdotool(args);
}

Windows::DragResult Windows::drag_files(WindowId window, const std::vector<std::string>& paths, int x, int y,
                                        bool drop) {
  DragResult result;
  Window root = DefaultRootWindow(x_);
  // XDND messages go to the toplevel that carries XdndAware (GTK sets it on its own window).
  auto aware = cardinals(window, "XdndAware");
  if (aware.empty()) return result;
  result.aware = true;
  // Speaks the lower of the target's version and 5, the highest one used here.
  long version = std::min<long>(aware[0], 5);

  // A window of our own, never mapped, that stands for the drag source: it owns the selection and
  // its id goes into each message, so the target knows where to reply.
  Window source = XCreateSimpleWindow(x_, root, -10, -10, 1, 1, 0, 0, 0);
  Atom selection = atom("XdndSelection");
  Atom uri_list = atom("text/uri-list");
  Atom copy = atom("XdndActionCopy");
  XSetSelectionOwner(x_, selection, source, CurrentTime);

  std::string list;
  for (const auto& path : paths) list += "file://" + path + "\r\n";

  auto send = [&](std::string_view type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(x_, window, False, NoEventMask, &event);
    XFlush(x_);
  };
  // Serves selection requests and collects XDND answers until `done` or the timeout.
  auto pump = [&](const std::function<bool(const XEvent&)>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(x_)) {
        XEvent event;
        XNextEvent(x_, &event);
        if (event.type == SelectionRequest && event.xselectionrequest.selection == selection) {
          const XSelectionRequestEvent& request = event.xselectionrequest;
          XEvent reply{};
          reply.xselection.type = SelectionNotify;
          reply.xselection.requestor = request.requestor;
          reply.xselection.selection = request.selection;
          reply.xselection.target = request.target;
          reply.xselection.time = request.time;
          // None tells the requestor that the conversion was refused. It stays that way for
          // targets other than the URI list, so those requests still get an answer instead of
          // leaving the requestor waiting.
          reply.xselection.property = None;
          if (request.target == uri_list && request.property != None) {
            // The data must be in the requestor's property before the notification is sent, since
            // the requestor reads it on receiving that event.
            XChangeProperty(x_, request.requestor, request.property, uri_list, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            reply.xselection.property = request.property;
            ++result.data_requests;
          }
          XSendEvent(x_, request.requestor, False, NoEventMask, &reply);
          XFlush(x_);
        } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus")) {
          result.accepted = (event.xclient.data.l[1] & 1) != 0;
        } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished")) {
          result.finished = true;
          result.succeeded = (event.xclient.data.l[1] & 1) != 0;
        }
        // Tested after the event has been handled, so result is up to date when pump returns.
        // Events still queued are left for the next call.
        if (done(event)) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  auto is = [&](std::string_view type) {
    // Captures type by value because the returned predicate outlives this call.
    return [this, type](const XEvent& event) {
      return event.type == ClientMessage && event.xclient.message_type == atom(type);
    };
  };

  Rect client = geometry(window);
  // The top byte carries the version, 5 giving 0x05000000. The low bit stays 0, which means that
  // the offered types fit in the message itself; here there is one.
  send("XdndEnter", version << 24, static_cast<long>(uri_list), 0, 0);
  for (int step = 0; step < 3; ++step) {
    // Root coordinates packed as x in the upper and y in the lower 16 bits. With the client area
    // at (100, 50), x and y 300 and step 2, the point is (410, 360), or 0x019A0168.
    long point = (static_cast<long>(client.x + x + step * 5) << 16) | static_cast<long>(client.y + y + step * 5);
    send("XdndPosition", 0, point, CurrentTime, static_cast<long>(copy));
    // Waits for the target's answer before the next move, as XDND expects of a source; after 5 s
    // without one the drag goes on.
    pump(is("XdndStatus"), 5s);
  }
  if (drop) {
    send("XdndDrop", 0, CurrentTime, 0, 0);
    pump(is("XdndFinished"), 10s);
  } else {
    send("XdndLeave", 0, 0, 0, 0);
    // The predicate never holds, so this takes the full 500 ms.
    pump([](const XEvent&) { return false; }, 500ms);  // answer late data requests, if any
  }
  // Destroying the window also gives up the selection, so this has to come after the last wait,
  // while the target may still ask for the data.
  XDestroyWindow(x_, source);
  XFlush(x_);
  return result;
}

// Tests the condition before the clock, so it runs at least once even with a zero timeout, and
// once more after the last sleep. The call can therefore overrun the timeout by one 50 ms pause
// plus the time the condition takes.
bool Windows::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace fenmar::e2e
