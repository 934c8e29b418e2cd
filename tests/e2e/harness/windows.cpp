#include "tests/e2e/harness/windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdexcept>
#include <thread>

#include "tests/e2e/harness/display.h"

namespace fenmar::e2e {

std::ostream& operator<<(std::ostream& out, const Rect& rect) {
  return out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}
std::ostream& operator<<(std::ostream& out, const Size& size) { return out << size.width << "x" << size.height; }

namespace {

// Windows vanish while tests look at them (that is often the point); a BadWindow must not end
// the test program.
int ignore_x_errors(::Display*, XErrorEvent*) { return 0; }

}  // namespace

Windows::Windows(const Display& display) : display_(display) {
  XSetErrorHandler(ignore_x_errors);
  x_ = XOpenDisplay(display.name().c_str());
  if (!x_) throw std::runtime_error("cannot open display " + display.name());
}

Windows::~Windows() {
  if (x_) XCloseDisplay(x_);
}

unsigned long Windows::atom(std::string_view name) const {
  return XInternAtom(x_, std::string(name).c_str(), False);
}

std::vector<long> Windows::cardinals(WindowId window, std::string_view property) const {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(x_, window, atom(property), 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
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

std::optional<WindowId> Windows::active() const {
  auto values = window_list(DefaultRootWindow(x_), "_NET_ACTIVE_WINDOW");
  if (values.empty() || values[0] == 0) return std::nullopt;
  return values[0];
}

Rect Windows::geometry(WindowId window) const {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x_, window, &attributes)) return {};
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
  return Rect{x, y, attributes.width, attributes.height};
}

std::vector<long> Windows::frame_extents(WindowId window) const { return cardinals(window, "_NET_FRAME_EXTENTS"); }

std::optional<Size> Windows::min_size(WindowId window) const {
  XSizeHints hints{};
  long supplied = 0;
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

std::optional<WindowId> Windows::find(std::string_view title_text, std::optional<pid_t> pid_value,
                                      std::chrono::milliseconds timeout) const {
  std::optional<WindowId> found;
  wait_until(
      [&] {
        for (WindowId window : list()) {
          if (title(window) != title_text || !viewable(window)) continue;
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
  XSendEvent(x_, window, False, NoEventMask, &event);
  XFlush(x_);
}

void Windows::activate(WindowId window) {
  xdotool({"windowactivate", "--sync", std::to_string(window)});
  wait_until([&] { return active() == window; }, 10s);
}

void Windows::key(WindowId window, std::string_view keys) {
  activate(window);
  xdotool({"key", "--clearmodifiers", std::string(keys)});
}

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

bool Windows::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace fenmar::e2e
