/*
 * Runs a headless Weston compositor and a session bus in a temporary folder, and reads window
 * geometry back from the compositor's text dump of its scene. The constructor returns only when
 * both sockets exist and the panel shows in the scene. Each scene() call runs weston-debug afresh
 * and hands the text to parse_scene(); toplevel() picks one window out of the result. Clients join
 * the session through session_environment().
 */
#include "tests/e2e/harness/weston.h"

#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fenmar::e2e {

namespace {

constexpr const char* kPath = "/usr/local/bin:/usr/bin:/bin";

// "(x1, y1) -> (x2, y2)" as a rectangle.
std::optional<Rect> corners(const std::string& line) {
  static const std::regex pattern(R"(\((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\))");
  std::smatch match;
  if (!std::regex_search(line, match, pattern)) return std::nullopt;
  int x1 = std::stoi(match[1]), y1 = std::stoi(match[2]), x2 = std::stoi(match[3]), y2 = std::stoi(match[4]);
  // Corners become origin and size: "(91, 78) -> (1543, 1067)" gives {91, 78, 1452, 989}.
  return Rect{x1, y1, x2 - x1, y2 - y1};
}

}  // namespace

std::vector<SceneView> parse_scene(std::string_view text) {
  // View 0 (role xdg_toplevel, PID 26128, surface ID 17, top-level window 'Fenmar' of fenmar-desktop, 0x...):
  //         position: (91, 78) -> (1543, 1067)
  //         [opaque: (117, 101) -> (1517, 1038)]
  static const std::regex header(R"(^\s*View \d+ \(role ([^,]*), PID (\d+),(.*)$)");
  static const std::regex title(R"(top-level window '([^']*)')");
  std::vector<SceneView> views;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_match(line, match, header)) {
      SceneView view;
      view.role = match[1];
      view.pid = static_cast<pid_t>(std::stol(match[2]));
      std::string rest = match[3];
      // Views without a top-level window name, such as the panel, keep the default title.
      if (std::smatch named; std::regex_search(rest, named, title)) view.title = named[1];
      views.push_back(view);
      continue;
    }
    // Detail lines belong to the last header seen; those before the first header have no view to
    // go to.
    if (views.empty()) continue;
    // A blank line has no first non-blank character, so it is kept whole instead of passing npos
    // to substr, which would throw.
    auto trimmed = line.substr(line.find_first_not_of(" \t") == std::string::npos ? 0 : line.find_first_not_of(" \t"));
    if (trimmed.starts_with("position:")) {
      if (auto rect = corners(trimmed)) views.back().surface = *rect;
    } else if (trimmed.starts_with("[opaque:")) {
      views.back().opaque = corners(trimmed);
    } else if (trimmed.starts_with("[fully opaque]")) {
      // This line carries no coordinates, so the rectangle comes from the position line, which
      // must have been read before it.
      views.back().opaque = views.back().surface;
    }
  }
  return views;
}

WestonDisplay& WestonDisplay::shared() {
  // Constructed on the first call and destroyed at program exit; if the constructor throws, the
  // next call tries again.
  static WestonDisplay display;
  return display;
}

WestonDisplay::WestonDisplay() {
  auto runtime = dir_.path() / "runtime";
  std::filesystem::create_directories(runtime);
  // The runtime folder has to be accessible to its owner alone, whatever the umask left.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  // As an absolute path the socket name works for clients whose own XDG_RUNTIME_DIR is a different
  // folder.
  socket_ = (runtime / "wayland-e2e").string();
  compositor_ = std::make_unique<ChildProcess>(SpawnOptions{
      .argv = {"weston", "--backend=headless-backend.so", "--use-pixman", "--debug", "--no-config",
               "--socket=wayland-e2e", "--width=" + std::to_string(kWidth), "--height=" + std::to_string(kHeight),
               "--idle-time=0"},
      .env = {{"PATH", kPath}, {"HOME", dir_.path().string()}, {"XDG_RUNTIME_DIR", runtime.string()}},
      .stdout_path = dir_.path() / "weston.log",
      .stderr_path = dir_.path() / "weston.err",
  });

  auto bus_socket = dir_.path() / "bus";
  bus_address_ = "unix:path=" + bus_socket.string();
  // With --nofork the daemon stays the direct child, so poll() notices its end and the destructor
  // can stop it.
  bus_ = std::make_unique<ChildProcess>(SpawnOptions{
      .argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address_},
      .env = {{"PATH", kPath}, {"HOME", dir_.path().string()}},
      .stderr_path = dir_.path() / "dbus.log",
  });

  // Ready once the socket takes clients, the bus listens and the shell has put up its panel
  // (until then a maximized window would get the whole output).
  auto deadline = std::chrono::steady_clock::now() + 30s;
  auto panel_up = [&] {
    for (const auto& view : scene())
      if (view.surface.height > 0 && view.surface.height < 100 && view.surface.width == kWidth) return true;
    return false;
  };
  // The cheap file checks come first, so weston-debug is run only once both sockets exist.
  while (!std::filesystem::exists(socket_) || !std::filesystem::exists(bus_socket) || !panel_up()) {
    // A process that has already ended is reported at once instead of after the 30 s deadline.
    if (compositor_->poll()) throw std::runtime_error("weston ended at start (see " + dir_.path().string() + ")");
    if (bus_->poll()) throw std::runtime_error("dbus-daemon ended at start");
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("weston did not start: " + last_scene_);
    std::this_thread::sleep_for(20ms);
  }
}

WestonDisplay::~WestonDisplay() {
  // Each reset stops a process and waits for it while the folder with its socket and logs still
  // exists.
  bus_.reset();
  compositor_.reset();
}

Environment WestonDisplay::session_environment() const {
  return {{"WAYLAND_DISPLAY", socket_}, {"DBUS_SESSION_BUS_ADDRESS", bus_address_}};
}

std::vector<SceneView> WestonDisplay::scene() const {
  // An empty result can mean no socket, a failed command or no views, so callers that poll just
  // try again.
  if (!std::filesystem::exists(socket_)) return {};
  auto result = run_command({"weston-debug", "scene-graph"},
                            {{"PATH", kPath}, {"WAYLAND_DISPLAY", socket_}, {"XDG_RUNTIME_DIR", std::filesystem::path(socket_).parent_path().string()}}, 10s);
  // Kept even when the command failed, so the constructor's timeout message can show what came
  // back.
  last_scene_ = result.output;
  if (result.status != ExitStatus{0, 0}) return {};
  return parse_scene(result.output);
}

std::optional<SceneView> WestonDisplay::toplevel(std::string_view title, pid_t pid) const {
  // Looks at a single snapshot without waiting, and the first match wins.
  for (auto& view : scene())
    if (view.role == "xdg_toplevel" && view.title == title && view.pid == pid) return view;
  return std::nullopt;
}

}  // namespace fenmar::e2e
