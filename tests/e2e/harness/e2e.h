#pragma once
// Everything an e2e test needs; see tests/e2e/README.md.
#include <gtest/gtest.h>

#include <memory>

#include "tests/e2e/harness/app.h"
#include "tests/e2e/harness/display.h"
#include "tests/e2e/harness/origin.h"
#include "tests/e2e/harness/process.h"
#include "tests/e2e/harness/windows.h"

namespace fenmar::e2e {

// The usual fixture: the shared display, a fresh test origin and a fresh user per test.
// Members are destroyed in reverse order, so launched programs go before the origin.
class E2eTest : public ::testing::Test {
 protected:
  Display& display = Display::shared();
  TestOrigin origin;
  Sandbox sandbox;
  Windows windows{display};

  // Launches fenmar-desktop in the sandbox on the display.
  std::unique_ptr<AppProcess> launch(LaunchOptions options = {}) {
    return std::make_unique<AppProcess>(sandbox, display, std::move(options));
  }
  // The process's mapped window titled "Fenmar" (waits for it); fails the test when there is none.
  WindowId main_window(const AppProcess& app, std::chrono::milliseconds timeout = 30s) {
    auto window = windows.find("Fenmar", app.pid(), timeout);
    EXPECT_TRUE(window) << "no window titled \"Fenmar\"; stderr:\n" << app.stderr_text();
    return window.value_or(0);
  }
};

}  // namespace fenmar::e2e
