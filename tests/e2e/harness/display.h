#pragma once
// The desktop session of a test program: one Xvfb server (a free display number, chosen by
// Xvfb through -displayfd) with openbox as window manager and a session bus of its own,
// started on first use and stopped when the test program ends. Without a bus address in their
// environment, GLib programs on an X display start a session bus of their own that escapes
// every process group; the harness's bus keeps them from doing so. Without a window manager maximize/full screen/iconify do nothing and
// size hints are not enforced, so the harness always runs one.
#include <memory>
#include <string>

#include "tests/e2e/harness/process.h"
#include "tests/e2e/harness/temp_dir.h"

namespace fenmar::e2e {

class Display {
 public:
  static constexpr int kWidth = 1920;
  static constexpr int kHeight = 1080;

  // The test program's display; starts Xvfb and openbox the first time.
  static Display& shared();

  Display();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // ":<n>", the value for DISPLAY.
  const std::string& name() const { return name_; }
  // DBUS_SESSION_BUS_ADDRESS of the session.
  const std::string& bus_address() const { return bus_address_; }
  // An environment for X tools (xdotool, xwininfo, xprop) on this display.
  Environment tool_environment() const;

 private:
  TempDir dir_{"fenmar-e2e-x"};
  std::string name_;
  std::string bus_address_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> window_manager_;
  std::unique_ptr<ChildProcess> bus_;
};

}  // namespace fenmar::e2e
