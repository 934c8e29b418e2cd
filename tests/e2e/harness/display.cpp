/*
 * Brings up an X server, a window manager and a session bus, and returns from the constructor once
 * all three are usable. The order matters: Xvfb picks the display number, which openbox and the
 * bus get in their environment. Each start has a 30 s limit, and a failed one throws. The name and
 * bus address are then handed to launched programs and X tools.
 */
#include "tests/e2e/harness/display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace fenmar::e2e {

namespace {

// Reads the display number Xvfb writes to -displayfd once it accepts connections.
std::string read_display_number(int fd, std::chrono::milliseconds timeout) {
  // The number may arrive in pieces, so text grows until the newline: "9" then "9\n" gives "99".
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("Xvfb did not report its display number");
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupting signal goes back to the loop head, where the deadline decides
    // whether to go on.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[32];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("Xvfb ended before it reported its display number");
    text.append(buffer, static_cast<size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

// Opens a connection of its own for each try, so a failed try leaves nothing behind.
bool window_manager_ready(const std::string& display_name) {
  ::Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return false;
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Xlib also returns Success for a property that does not exist, with a count of 0, so the count
  // has to be checked too.
  bool ready = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                  &format, &count, &after, &data) == Success &&
               count == 1;
  if (data) XFree(data);
  XCloseDisplay(display);
  return ready;
}

}  // namespace

Display& Display::shared() {
  // If the constructor throws, the static stays uninitialised and the next call tries again.
  static Display display;
  return display;
}

Display::Display() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  // pass_fd puts the pipe's write end at descriptor 3, the number given to -displayfd. With
  // -noreset the server does not reset when its last client disconnects, as the readiness probes
  // below do.
  SpawnOptions xvfb{
      .argv = {"Xvfb", "-displayfd", "3", "-screen", "0",
               std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-nolisten", "tcp", "-noreset"},
      .env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}},
      .stderr_path = dir_.path() / "xvfb.log",
      .pass_fd = fds[1],
  };
  // The parent's write end is closed right after the spawn. While it stayed open, read would never
  // see end of file if Xvfb died early.
  server_ = std::make_unique<ChildProcess>(xvfb);
  ::close(fds[1]);
  try {
    name_ = ":" + read_display_number(fds[0], 30000ms);
  } catch (...) {
    ::close(fds[0]);
    throw;
  }
  ::close(fds[0]);

  SpawnOptions openbox{
      .argv = {"openbox", "--sm-disable"},
      .env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
              {"DISPLAY", name_},
              {"HOME", dir_.path().string()},
              {"XDG_CONFIG_HOME", (dir_.path() / "config").string()}},
      .stderr_path = dir_.path() / "openbox.log",
  };
  window_manager_ = std::make_unique<ChildProcess>(openbox);

  auto socket = dir_.path() / "bus";
  bus_address_ = "unix:path=" + socket.string();
  bus_ = std::make_unique<ChildProcess>(SpawnOptions{
      .argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address_},
      .env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", dir_.path().string()}, {"DISPLAY", name_}},
      .stderr_path = dir_.path() / "dbus.log",
  });
  // The socket file appearing is the sign that the bus has started. Checking the process as well
  // makes an early exit fail at once instead of after 30 s.
  auto bus_deadline = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(socket)) {
    if (bus_->poll()) throw std::runtime_error("dbus-daemon ended at start");
    if (std::chrono::steady_clock::now() > bus_deadline) throw std::runtime_error("dbus-daemon did not start");
    std::this_thread::sleep_for(20ms);
  }

  // Openbox was started before the bus, so both come up in parallel and this wait is often short.
  // A throw here still destroys the members already built, which kills their processes.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!window_manager_ready(name_)) {
    if (window_manager_->poll()) throw std::runtime_error("openbox ended at start");
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("openbox did not start");
    std::this_thread::sleep_for(20ms);
  }
}

Display::~Display() {
  // Clients of the display go before the server they depend on.
  bus_.reset();
  window_manager_.reset();
  server_.reset();
}

Environment Display::tool_environment() const {
  return {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
          {"DISPLAY", name_},
          {"HOME", dir_.path().string()},
          {"DBUS_SESSION_BUS_ADDRESS", bus_address_}};
}

}  // namespace fenmar::e2e
