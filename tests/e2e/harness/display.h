#pragma once
// The X display of a test program: one Xvfb server (a free display number, chosen by Xvfb
// through -displayfd) with openbox as window manager, started on first use and stopped when
// the test program ends. Without a window manager maximize/full screen/iconify do nothing and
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
  // An environment for X tools (xdotool, xwininfo, xprop) on this display.
  Environment tool_environment() const;

 private:
  TempDir dir_{"fenmar-e2e-x"};
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> window_manager_;
};

}  // namespace fenmar::e2e
