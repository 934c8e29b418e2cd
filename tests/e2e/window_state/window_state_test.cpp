// Window geometry survives restarts: the state file that the real program writes at exit and
// reads at the next start, observed from the file and from the window manager's view.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/e2e/harness/e2e.h"

namespace fenmar::e2e {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool has_state(const std::vector<std::string>& states, std::string_view name) {
  return std::find(states.begin(), states.end(), name) != states.end();
}

class WindowStateTest : public E2eTest {
 protected:
  // The state file wherever the program put it below the config folder (its name is fixed, the
  // folder is the application identifier's).
  std::optional<fs::path> state_file() const {
    std::error_code error;
    for (fs::recursive_directory_iterator it(sandbox.config_home(), error), end; !error && it != end; it.increment(error))
      if (it->path().filename() == ".window-state.json") return it->path();
    return std::nullopt;
  }

  nlohmann::json state() const {
    auto path = state_file();
    if (!path) return nullptr;
    return nlohmann::json::parse(read_text(*path), nullptr, false);
  }

  // Starts the program and waits until its page has loaded in `main`.
  std::pair<std::unique_ptr<AppProcess>, WindowId> start() {
    origin.clear_log();
    auto app = launch();
    WindowId window = main_window(*app);
    EXPECT_TRUE(origin.wait_for_report("loaded")) << app->stderr_text();
    return {std::move(app), window};
  }

  void close_and_wait(AppProcess& app, WindowId window) {
    windows.close(window);
    auto status = app.wait_exit(30s);
    ASSERT_TRUE(status) << "still running after the close";
    EXPECT_EQ(*status, (ExitStatus{0, 0})) << app.stderr_text();
  }

  // Where the frame's top-left corner is: the saved "x" and "y".
  std::pair<int, int> frame_corner(WindowId window) {
    Rect client = windows.geometry(window);
    auto extents = windows.frame_extents(window);
    if (extents.size() != 4) return {client.x, client.y};
    return {client.x - static_cast<int>(extents[0]), client.y - static_cast<int>(extents[2])};
  }

  // Moves and resizes the window as a user would, and waits until the window manager has.
  bool place(WindowId window, int x, int y, int width, int height) {
    windows.move(window, x, y);
    windows.resize(window, width, height);
    return Windows::wait_until([&] {
      Rect now = windows.geometry(window);
      return now.width == width && now.height == height && now.x < 300 && now.y < 300;
    }, 10s);
  }
  bool settles_at(WindowId window, const Rect& expected) {
    return Windows::wait_until([&] { return windows.geometry(window) == expected; }, 10s);
  }
  bool maximized(WindowId window) {
    auto states = windows.state(window);
    return has_state(states, "_NET_WM_STATE_MAXIMIZED_VERT") && has_state(states, "_NET_WM_STATE_MAXIMIZED_HORZ");
  }
};

TEST_F(WindowStateTest, FirstRunCreatesTheFileWithMainAtItsRealGeometry) {
  ASSERT_FALSE(state_file());
  auto [app, window] = start();
  ASSERT_NE(window, 0u);
  Rect client = windows.geometry(window);
  auto [frame_x, frame_y] = frame_corner(window);
  close_and_wait(*app, window);

  auto path = state_file();
  ASSERT_TRUE(path) << "no state file below " << sandbox.config_home();
  std::string text = read_text(*path);
  EXPECT_EQ(text.back(), '}') << "no newline after the final brace";
  EXPECT_TRUE(text.starts_with("{\n  \"main\": {\n    \"width\": ")) << text;
  auto json = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(json.is_object()) << text;
  ASSERT_EQ(json.size(), 1u) << text;
  const auto& main = json["main"];
  EXPECT_EQ(main["width"], client.width);
  EXPECT_EQ(main["height"], client.height);
  EXPECT_EQ(main["width"], 1400);
  EXPECT_EQ(main["height"], 900);
  EXPECT_EQ(main["x"], frame_x) << text;
  EXPECT_EQ(main["y"], frame_y) << text;
  // The window system putting the window where the program placed it is no move of the user's.
  EXPECT_EQ(main["prev_x"], 0) << text;
  EXPECT_EQ(main["prev_y"], 0) << text;
  EXPECT_EQ(main["maximized"], false);
  EXPECT_EQ(main["visible"], true);
  EXPECT_EQ(main["decorated"], true);
  EXPECT_EQ(main["fullscreen"], false);
}

TEST_F(WindowStateTest, AMovedAndResizedWindowComesBackThere) {
  Rect placed;
  {
    auto [app, window] = start();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(place(window, 120, 80, 1200, 760)) << windows.geometry(window);
    placed = windows.geometry(window);
    close_and_wait(*app, window);
  }
  auto saved = state();
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["main"]["width"], 1200);
  EXPECT_EQ(saved["main"]["height"], 760);

  auto [app, window] = start();
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(settles_at(window, placed)) << "expected " << placed << ", got " << windows.geometry(window);
  close_and_wait(*app, window);
  // Putting the window back was the program's doing, not a move of the user's: the record is
  // as it was.
  EXPECT_EQ(state(), saved);
}

TEST_F(WindowStateTest, AWindowClosedMaximizedComesBackMaximizedAndUnmaximizesToItsEarlierPlace) {
  Rect placed;
  {
    auto [app, window] = start();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(place(window, 150, 100, 1100, 720)) << windows.geometry(window);
    placed = windows.geometry(window);
    // At once: by the time the program handles the move's report, the window may be maximized
    // already, and the move must still count.
    windows.set_maximized(window, true);
    ASSERT_TRUE(Windows::wait_until([&] { return maximized(window); }, 10s));
    close_and_wait(*app, window);
  }
  auto saved = state();
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["main"]["maximized"], true) << saved.dump();
  EXPECT_EQ(saved["main"]["width"], 1100) << saved.dump();

  // Twice: a run that starts maximized and ends maximized must keep the earlier place too.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("restart " + std::to_string(run));
    auto [app, window] = start();
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(Windows::wait_until([&] { return maximized(window); }, 10s)) << "not maximized";
    if (run == 1) {
      close_and_wait(*app, window);
      continue;
    }
    windows.set_maximized(window, false);
    EXPECT_TRUE(Windows::wait_until([&] { return !maximized(window); }, 10s));
    EXPECT_TRUE(settles_at(window, placed)) << "expected " << placed << ", got " << windows.geometry(window)
                                            << "; file: " << state().dump();
    close_and_wait(*app, window);
  }
}

TEST_F(WindowStateTest, AMalformedFileIsIgnoredAndReplacedAtExit) {
  {
    auto [app, window] = start();
    ASSERT_NE(window, 0u);
    windows.move(window, 40, 30);
    ASSERT_TRUE(Windows::wait_until([&] { return windows.geometry(window).x < 100; }, 10s));
    close_and_wait(*app, window);
  }
  auto path = state_file();
  ASSERT_TRUE(path);
  // Cut off in the middle: as a crash of an older writer would have left it.
  std::string text = read_text(*path);
  std::ofstream(*path, std::ios::binary | std::ios::trunc) << text.substr(0, text.size() / 2);

  auto [app, window] = start();
  ASSERT_NE(window, 0u);
  // Not put back at (40, 30): the configured, centred place instead.
  Rect client = windows.geometry(window);
  EXPECT_EQ(client.width, 1400);
  EXPECT_EQ(client.height, 900);
  EXPECT_GT(client.x, 100) << client;
  close_and_wait(*app, window);

  auto replaced = state();
  ASSERT_TRUE(replaced.is_object()) << read_text(*path);
  EXPECT_EQ(replaced["main"]["width"], 1400);
}

TEST_F(WindowStateTest, ASecondInstanceNeitherReadsNorWritesTheFile) {
  {
    auto [app, window] = start();
    ASSERT_NE(window, 0u);
    close_and_wait(*app, window);
  }
  auto path = state_file();
  ASSERT_TRUE(path);
  std::string saved = read_text(*path);

  auto [first, window] = start();
  ASSERT_NE(window, 0u);
  // A named pipe in the file's place: reading it would block the second launch, writing it
  // (by replacement) would remove the pipe.
  fs::remove(*path);
  ASSERT_EQ(mkfifo(path->c_str(), 0600), 0);
  {
    auto second = launch();
    auto status = second->wait_exit(30s);
    ASSERT_TRUE(status) << "the second launch did not end (did it open the state file?)";
    EXPECT_EQ(*status, (ExitStatus{0, 0})) << second->stderr_text();
  }
  EXPECT_TRUE(fs::is_fifo(*path)) << "the second launch replaced the state file";

  // The first instance still writes its state at exit, over the pipe.
  close_and_wait(*first, window);
  EXPECT_TRUE(fs::is_regular_file(*path));
  auto written = state();
  ASSERT_TRUE(written.is_object()) << read_text(*path);
  EXPECT_EQ(written["main"]["width"], nlohmann::json::parse(saved)["main"]["width"]);
}

}  // namespace
}  // namespace fenmar::e2e
