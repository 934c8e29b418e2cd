/*
 * Starts the program under test in a sandbox and makes its output readable. Sandbox creates the
 * user folders. AppProcess builds an environment from them and the display, applies the caller's
 * changes, then spawns the child with its output going to files in a folder of its own. The text
 * getters read those files back on each call.
 */
#include "tests/e2e/harness/app.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/e2e/harness/display.h"

namespace fenmar::e2e {

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Sandbox::Sandbox() {
  for (const auto& dir : {home(), config_home(), data_home(), runtime_dir()}) {
    std::filesystem::create_directories(dir);
  }
  // Replaces the mode instead of adding to it, so group and other bits that the umask let through
  // are dropped.
  std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

std::filesystem::path LaunchOptions::default_program() {
  const char* override_path = std::getenv("FENMAR_E2E_PROGRAM");
  // A variable that is set but empty counts as unset.
  if (override_path && *override_path) return override_path;
#ifdef FENMAR_DESKTOP_PATH
  return FENMAR_DESKTOP_PATH;
#else
  return "fenmar-desktop";
#endif
}

// Moving options leaves its display flag unchanged, so the order in which these arguments are
// evaluated does not matter.
AppProcess::AppProcess(const Sandbox& sandbox, const Display& display, LaunchOptions options)
    : AppProcess(sandbox, options.display ? &display : nullptr, std::move(options)) {}

AppProcess::AppProcess(const Sandbox& sandbox, LaunchOptions options)
    : AppProcess(sandbox, nullptr, std::move(options)) {}

AppProcess::AppProcess(const Sandbox& sandbox, const Display* display, LaunchOptions options) {
  // A clean environment: what a desktop session gives a program, nothing of the test runner's.
  env_ = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", sandbox.home().string()},
      {"XDG_CONFIG_HOME", sandbox.config_home().string()},
      {"XDG_DATA_HOME", sandbox.data_home().string()},
      {"XDG_RUNTIME_DIR", sandbox.runtime_dir().string()},
      {"XDG_CACHE_HOME", (sandbox.home() / ".cache").string()},
      {"LANG", "C.UTF-8"},
      {"TMPDIR", "/tmp"},
  };
  if (display) {
    env_["DISPLAY"] = display->name();
    env_["DBUS_SESSION_BUS_ADDRESS"] = display->bus_address();
  }
  // Overrides go in before removals, so a name in both env and unset ends up absent.
  for (const auto& [name, value] : options.env) env_[name] = value;
  for (const auto& name : options.unset) env_.erase(name);

  std::vector<std::string> argv = {options.program.string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  // With files instead of pipes, the child cannot block on a full pipe that nobody reads.
  child_ = std::make_unique<ChildProcess>(SpawnOptions{
      .argv = std::move(argv),
      .env = env_,
      .cwd = options.cwd ? *options.cwd : sandbox.home(),
      .stdout_path = dir_.path() / "stdout",
      .stderr_path = dir_.path() / "stderr",
  });
}

// The child must end before dir_ is removed, because its output files are in there.
AppProcess::~AppProcess() { child_.reset(); }

std::optional<ExitStatus> AppProcess::wait_exit(std::chrono::milliseconds timeout) { return child_->wait(timeout); }

std::string AppProcess::stderr_text() const { return read_file(dir_.path() / "stderr"); }
std::string AppProcess::stdout_text() const { return read_file(dir_.path() / "stdout"); }

}  // namespace fenmar::e2e
