// The same cases on both display systems a Linux desktop runs: X11 (Xvfb + openbox) and
// Wayland (headless weston). Start and load, a hand-off with a link, and the window state across
// a maximize, a close, a relaunch and an un-maximize, driven through the page bridge as the
// title bar's buttons would drive it, and seen from the display system's side: the X11 window
// tree, or weston's own scene graph. No run may leave GTK critical messages behind.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/e2e/harness/e2e.h"
#include "tests/e2e/harness/weston.h"

namespace fenmar::e2e {
namespace {

namespace fs = std::filesystem;

enum class Kind { X11, Wayland };

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// GTK and GLib critical messages in a program's standard error. Headless weston has no input
// seat: GDK's complaints about it belong to the test's compositor, not to the program.
std::vector<std::string> criticals(const std::string& text, Kind kind) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("CRITICAL") == std::string::npos) continue;
    bool seat = line.find("GDK_IS_SEAT") != std::string::npos || line.find("GDK_IS_DEVICE") != std::string::npos;
    if (kind == Kind::Wayland && seat) continue;
    found.push_back(line);
  }
  return found;
}

class SessionTest : public ::testing::TestWithParam<Kind> {
 protected:
  Kind kind() const { return GetParam(); }

  // The session's environment for the program.
  Environment session() {
    if (kind() == Kind::Wayland) return WestonDisplay::shared().session_environment();
    const Display& display = Display::shared();
    return {{"DISPLAY", display.name()}, {"DBUS_SESSION_BUS_ADDRESS", display.bus_address()}};
  }

  std::unique_ptr<AppProcess> launch(std::vector<std::string> args = {}, Environment extra = {}) {
    Environment env = session();
    env.insert(extra.begin(), extra.end());
    return std::make_unique<AppProcess>(sandbox, LaunchOptions{.args = std::move(args), .env = std::move(env)});
  }

  // The client area as the display system has it: X11's window geometry, or on Wayland the
  // opaque part of the surface that weston shows (client area and title bar, no shadows).
  std::optional<Rect> real_rect(const AppProcess& app) {
    if (kind() == Kind::Wayland) {
      std::optional<SceneView> view;
      Windows::wait_until([&] { return (view = WestonDisplay::shared().toplevel("Fenmar", app.pid())).has_value(); },
                          10s);
      if (!view || !view->opaque) return std::nullopt;
      return view->opaque;
    }
    if (!windows_) windows_ = std::make_unique<Windows>(Display::shared());
    auto window = windows_->find("Fenmar", app.pid(), 10s);
    if (!window) return std::nullopt;
    return windows_->geometry(*window);
  }

  // The page's steps (see local-pages/window-session.html): the n-th answer is the n-th step.
  void serve_steps() {
    origin.on_get("/e2e/step", [this](const Request& request) {
      std::lock_guard lock(steps_mutex_);
      size_t done = std::stoul(request.param("done").value_or("0"));
      return Response::text(200, done < steps_.size() ? steps_[done] : "wait");
    });
    origin.redirect_root_to("app://localhost/window-session.html");
  }
  // Asks the page for one more step and waits for its report (none for "close").
  std::optional<nlohmann::json> step(const std::string& name) {
    {
      std::lock_guard lock(steps_mutex_);
      steps_.push_back(name);
    }
    if (name == "close") return nullptr;
    return origin.wait_for_report(
        [&](const nlohmann::json& r) { return r["name"] == "window" && r["step"] == name; }, 30s);
  }
  void start_run() {
    std::lock_guard lock(steps_mutex_);
    steps_.clear();
    origin.clear_log();
  }

  fs::path state_file() const { return sandbox.config_home() / FENMAR_E2E_IDENTIFIER / ".window-state.json"; }

  void expect_quiet(const AppProcess& app, std::string_view run) {
    auto found = criticals(app.stderr_text(), kind());
    EXPECT_TRUE(found.empty()) << run << ": " << found.front() << "\nstderr:\n" << app.stderr_text();
  }

  TestOrigin origin;
  Sandbox sandbox;
  std::unique_ptr<Windows> windows_;
  std::mutex steps_mutex_;
  std::vector<std::string> steps_;
};

TEST_P(SessionTest, StartsLoadsAndHandsALinkToTheRunningInstance) {
  // GLib's debug output of the program's domain tells the acceleration policy it chose. On
  // Wayland the client's protocol log shows the minimum size it asks the compositor for.
  Environment debug_env = {{"G_MESSAGES_DEBUG", "fenmar-desktop"}};
  if (kind() == Kind::Wayland) debug_env["WAYLAND_DEBUG"] = "client";
  auto app = launch({}, debug_env);
  ASSERT_TRUE(origin.wait_for_report("loaded")) << app->stderr_text();
  // Both test displays render in software.
  const std::string debug = app->stdout_text() + app->stderr_text();
  EXPECT_NE(debug.find("hardware acceleration policy: never (renderer: "), std::string::npos) << debug;
  auto rect = real_rect(*app);
  ASSERT_TRUE(rect) << "no window titled \"Fenmar\" on the display";
  EXPECT_EQ(rect->width, 1400);

  // The smallest client area is 1024x700, whatever the toolkit draws around it.
  if (kind() == Kind::X11) {
    auto window = windows_->find("Fenmar", app->pid(), 10s);
    ASSERT_TRUE(window);
    EXPECT_EQ(windows_->min_size(*window), (Size{1024, 700}));
  } else {
    // Both in the compositor's window geometry: client area and title bar, no shadows.
    static const std::regex min_size(R"(set_min_size\((\d+), (\d+)\))");
    static const std::regex geometry(R"(set_window_geometry\(-?\d+, -?\d+, (\d+), (\d+)\))");
    std::smatch last_min, last_geometry;
    for (std::sregex_iterator it(debug.begin(), debug.end(), min_size), end; it != end; ++it) last_min = *it;
    for (std::sregex_iterator it(debug.begin(), debug.end(), geometry), end; it != end; ++it) last_geometry = *it;
    ASSERT_FALSE(last_min.empty() || last_geometry.empty()) << "no minimum size or window geometry asked for";
    const int title_bar = std::stoi(last_geometry[2]) - 900;
    EXPECT_EQ(std::stoi(last_geometry[1]), 1400);
    EXPECT_EQ(std::stoi(last_min[1]), 1024);
    EXPECT_EQ(std::stoi(last_min[2]) - title_bar, 700) << "title bar " << title_bar;
  }

  {
    auto second = launch({"fenmar://open/handed/over?x=1"});
    auto status = second->wait_exit(30s);
    ASSERT_TRUE(status) << "the second launch is still running";
    EXPECT_EQ(*status, (ExitStatus{0, 0})) << second->stderr_text();
  }
  EXPECT_TRUE(origin.wait_for_request("GET", "/handed/over", 30s)) << app->stderr_text();

  // A running program that is asked to end (as a session logout does) ends normally.
  ::kill(app->pid(), SIGTERM);
  auto status = app->wait_exit(30s);
  ASSERT_TRUE(status);
  expect_quiet(*app, "first instance");
}

TEST_P(SessionTest, MaximizeCloseRelaunchAndUnmaximizeGiveBackTheClientArea) {
  serve_steps();
  // A file from an earlier session that knew window places.
  fs::create_directories(state_file().parent_path());
  const nlohmann::json earlier = {{"main",
                                   {{"width", 1400}, {"height", 900}, {"x", 300}, {"y", 120}, {"prev_x", 100},
                                    {"prev_y", 50}, {"maximized", false}, {"visible", true}, {"decorated", true},
                                    {"fullscreen", false}}}};
  std::ofstream(state_file()) << earlier.dump(2);

  Rect normal;
  {
    start_run();
    auto app = launch();
    auto loaded = origin.wait_for_report([](const nlohmann::json& r) { return r["name"] == "window"; }, 30s);
    ASSERT_TRUE(loaded) << app->stderr_text();
    EXPECT_EQ((*loaded)["width"], 1400) << loaded->dump();
    EXPECT_EQ((*loaded)["height"], 900) << loaded->dump();
    EXPECT_EQ((*loaded)["maximized"], false) << loaded->dump();
    auto rect = real_rect(*app);
    ASSERT_TRUE(rect) << WestonDisplay::shared().last_scene_text();
    normal = *rect;
    EXPECT_EQ(normal.width, 1400);

    auto maximized = step("maximize");
    ASSERT_TRUE(maximized) << app->stderr_text();
    EXPECT_EQ((*maximized)["maximized"], true) << maximized->dump();
    EXPECT_GT((*maximized)["width"], 1400) << maximized->dump();
    step("close");
    auto status = app->wait_exit(30s);
    ASSERT_TRUE(status) << "still running after the close";
    EXPECT_EQ(*status, (ExitStatus{0, 0})) << app->stderr_text();
    expect_quiet(*app, "first run");
  }
  auto saved = nlohmann::json::parse(read_text(state_file()), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << read_text(state_file());
  EXPECT_EQ(saved["main"]["width"], 1400) << saved.dump();
  EXPECT_EQ(saved["main"]["height"], 900) << saved.dump();
  EXPECT_EQ(saved["main"]["maximized"], true) << saved.dump();
  if (kind() == Kind::Wayland) {
    // No place is known on Wayland: the earlier session's places are kept as they were.
    for (const char* key : {"x", "y", "prev_x", "prev_y"}) EXPECT_EQ(saved["main"][key], earlier["main"][key]) << key;
  }

  {
    start_run();
    auto app = launch();
    auto loaded = origin.wait_for_report([](const nlohmann::json& r) { return r["name"] == "window"; }, 30s);
    ASSERT_TRUE(loaded) << app->stderr_text();
    EXPECT_EQ((*loaded)["maximized"], true) << loaded->dump();
    auto unmaximized = step("toggle_maximize");
    ASSERT_TRUE(unmaximized) << app->stderr_text();
    EXPECT_EQ((*unmaximized)["maximized"], false) << unmaximized->dump();
    EXPECT_EQ((*unmaximized)["width"], 1400) << unmaximized->dump();
    EXPECT_EQ((*unmaximized)["height"], 900) << unmaximized->dump();
    auto rect = real_rect(*app);
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->width, normal.width) << *rect << " against " << normal;
    EXPECT_EQ(rect->height, normal.height) << *rect << " against " << normal;
    step("close");
    auto status = app->wait_exit(30s);
    ASSERT_TRUE(status) << "still running after the close";
    EXPECT_EQ(*status, (ExitStatus{0, 0})) << app->stderr_text();
    expect_quiet(*app, "second run");
  }
  saved = nlohmann::json::parse(read_text(state_file()), nullptr, false);
  EXPECT_EQ(saved["main"]["width"], 1400) << saved.dump();
  EXPECT_EQ(saved["main"]["height"], 900) << saved.dump();
  EXPECT_EQ(saved["main"]["maximized"], false) << saved.dump();
}

INSTANTIATE_TEST_SUITE_P(On, SessionTest, ::testing::Values(Kind::X11, Kind::Wayland),
                         [](const auto& info) { return info.param == Kind::X11 ? "X11" : "Wayland"; });

}  // namespace
}  // namespace fenmar::e2e
