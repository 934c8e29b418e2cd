#pragma once
// The program under test: a user's folders (Sandbox) and launches of the real fenmar-desktop
// in them (AppProcess). Everything is removed and killed when the objects go, also when an
// assertion fails half-way through a test.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness/process.h"
#include "tests/e2e/harness/temp_dir.h"

namespace fenmar::e2e {

class Display;

// A fresh user: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR (0700) in one temp
// folder. Several launches may share one sandbox (restarts, second instances).
class Sandbox {
 public:
  Sandbox();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path config_home() const { return root() / "config"; }
  std::filesystem::path data_home() const { return root() / "data"; }
  std::filesystem::path runtime_dir() const { return root() / "runtime"; }

 private:
  TempDir dir_{"fenmar-e2e-user"};
};

struct LaunchOptions {
  std::vector<std::string> args{};             // after the program path
  std::optional<std::filesystem::path> cwd{};  // default: the sandbox's home
  Environment env{};                           // added to (and overriding) the sandbox environment
  std::vector<std::string> unset{};            // names removed from the environment
  bool display = true;                        // false: no DISPLAY (and no WAYLAND_DISPLAY)
  std::filesystem::path program = default_program();

  // The build's own fenmar-desktop, or $FENMAR_E2E_PROGRAM when set (for manual runs).
  static std::filesystem::path default_program();
};

class AppProcess {
 public:
  // Starts the program in the sandbox on the display (ignored when options.display is false).
  AppProcess(const Sandbox& sandbox, const Display& display, LaunchOptions options = {});
  // Starts the program with no display at all (options.display is ignored).
  AppProcess(const Sandbox& sandbox, LaunchOptions options);
  ~AppProcess();  // kills the process group if it is still running
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  pid_t pid() const { return child_->pid(); }
  // Waits for the end of the process; nullopt if it still runs after the timeout.
  std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout = 30s);
  bool running() { return !child_->poll(); }
  void kill() { child_->kill(); }
  // What the process wrote so far.
  std::string stderr_text() const;
  std::string stdout_text() const;
  // The exact environment the process was given.
  const Environment& environment() const { return env_; }

 private:
  AppProcess(const Sandbox& sandbox, const Display* display, LaunchOptions options);

  TempDir dir_{"fenmar-e2e-run"};
  Environment env_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace fenmar::e2e
