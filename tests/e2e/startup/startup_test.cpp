// Start-up of the real program: the main window, its origin, its size limits, the exit paths,
// the local content origin and the absence of page zoom.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/e2e/harness/e2e.h"

namespace fenmar::e2e {
namespace {

using StartupTest = E2eTest;

// The window manager's frame around a client rectangle.
Rect frame_of(const Rect& client, const std::vector<long>& extents) {
  // The four extents are used in the order left, right, top, bottom. A client at (100, 100) with
  // extents {1, 1, 20, 4} gives a frame at (99, 80) that is 2 wider and 24 higher. With any other
  // number of values the client rectangle comes back unchanged, so a caller that needs the real
  // frame has to check the count first.
  if (extents.size() != 4) return client;
  return Rect{client.x - static_cast<int>(extents[0]), client.y - static_cast<int>(extents[2]),
              client.width + static_cast<int>(extents[0] + extents[1]),
              client.height + static_cast<int>(extents[2] + extents[3])};
}

TEST_F(StartupTest, OpensTheMainWindowCentredOnTheApplicationOrigin) {
  auto app = launch();
  WindowId window = main_window(*app);
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(origin.wait_for_request("GET", "/")) << app->stderr_text();
  EXPECT_TRUE(origin.wait_for_report("loaded"));

  Rect client = windows.geometry(window);
  EXPECT_EQ(client.width, 1400);
  EXPECT_EQ(client.height, 900);
  EXPECT_EQ(windows.title(window), "Fenmar");
  EXPECT_TRUE(windows.viewable(window));
  // Focus is given by the window manager some time after the window is mapped, so it is polled for
  // instead of read once.
  EXPECT_TRUE(Windows::wait_until([&] { return windows.active() == window; }, 10s)) << "the window is not focused";

  // Centred on the 1920x1080 screen. GTK centres before the window manager has told it the
  // size of the frame, so the frame's own centre may be off by half the frame's thickness.
  auto extents = windows.frame_extents(window);
  // Has to stop the test here: the tolerances below index the list, and frame_of would quietly
  // fall back to the client area.
  ASSERT_EQ(extents.size(), 4u);
  Rect frame = frame_of(client, extents);
  // With 20 pixels on top and 4 below, the vertical tolerance is 1 + 12 = 13 pixels. The constant
  // 1 leaves room for rounding to whole pixels.
  EXPECT_NEAR(frame.x + frame.width / 2.0, Display::kWidth / 2.0, 1.0 + (extents[0] + extents[1]) / 2.0)
      << "frame " << frame;
  EXPECT_NEAR(frame.y + frame.height / 2.0, Display::kHeight / 2.0, 1.0 + (extents[2] + extents[3]) / 2.0)
      << "frame " << frame;
}

TEST_F(StartupTest, TheWindowCannotBeMadeSmallerThan1024By700ButCanGrow) {
  auto app = launch();
  WindowId window = main_window(*app);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(windows.min_size(window), (Size{1024, 700}));
  // No maximum at all is expected, as opposed to a very large one.
  EXPECT_EQ(windows.max_size(window), std::nullopt);

  // Both sides are below the minimum, so both have to be held at their limit. The resize is only a
  // request to the window system, which is why the result is polled.
  windows.resize(window, 600, 400);
  EXPECT_TRUE(Windows::wait_until([&] {
    Rect now = windows.geometry(window);
    return now.width == 1024 && now.height == 700;
  }, 10s)) << "after asking for 600x400 the window is " << windows.geometry(window);

  // Larger than the initial 1400x900 in both directions, yet still within the 1920x1080 screen.
  windows.resize(window, 1600, 950);
  EXPECT_TRUE(Windows::wait_until([&] {
    Rect now = windows.geometry(window);
    return now.width == 1600 && now.height == 950;
  }, 10s)) << "after asking for 1600x950 the window is " << windows.geometry(window);
}

TEST_F(StartupTest, ClosingTheWindowEndsTheProcessWithStatusZero) {
  auto app = launch();
  WindowId window = main_window(*app);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(origin.wait_for_report("loaded"));
  windows.close(window);
  auto status = app->wait_exit(30s);
  ASSERT_TRUE(status) << "still running after the close";
  EXPECT_EQ(*status, (ExitStatus{0, 0})) << app->stderr_text();
  EXPECT_FALSE(windows.exists(window));
}

TEST_F(StartupTest, WithoutADisplayTheProcessEndsWithStatus101) {
  // The message compared below reports both variables as not set, so neither may reach the child,
  // even when the tests themselves run inside a desktop session.
  AppProcess app(sandbox, LaunchOptions{.unset = {"WAYLAND_DISPLAY"}, .display = false});
  auto status = app.wait_exit(30s);
  ASSERT_TRUE(status) << "still running without a display";
  EXPECT_EQ(*status, (ExitStatus{101, 0}));
  // Both display systems were tried, and the text says so.
  EXPECT_EQ(app.stderr_text(),
            "error while running fenmar desktop: failed to initialize GTK: cannot open a display: tried Wayland "
            "(WAYLAND_DISPLAY not set) and X11 (DISPLAY not set)\n");
  // The failure has to come before any page is asked for.
  EXPECT_TRUE(origin.requests().empty());
}

TEST_F(StartupTest, TheFrontWithoutItsLibraryEndsWithStatus101AndHoldsNoLock) {
  // The executable alone, in a folder without the library beside it.
  const auto lonely = sandbox.home() / "lonely" / "fenmar-desktop";
  std::filesystem::create_directories(lonely.parent_path());
  std::filesystem::copy_file(LaunchOptions::default_program(), lonely);
  // Runs in the same sandbox as the launch at the end of the test, so a lock left behind by this
  // failed start would get in the way of that one.
  AppProcess app(sandbox, display, LaunchOptions{.program = lonely});
  auto status = app.wait_exit(30s);
  ASSERT_TRUE(status) << "still running without its library";
  EXPECT_EQ(*status, (ExitStatus{101, 0}));
  // Only the start of the message is compared. What follows the last colon is the reason for the
  // failed load, whose wording is not fixed here.
  const std::string expected = "error while running fenmar desktop: cannot load " +
                               (lonely.parent_path() / "libfenmar-desktop-gui.so").native() + ": ";
  EXPECT_TRUE(app.stderr_text().starts_with(expected)) << app.stderr_text();
  EXPECT_TRUE(origin.requests().empty());
  // The lock went with the process: the real program starts as the first instance.
  auto real = launch();
  EXPECT_NE(main_window(*real), 0u) << real->stderr_text();
}

TEST_F(StartupTest, TheFrontNeedsNoLibraryOfTheUserInterface) {
  auto listed = run_command({"readelf", "-d", LaunchOptions::default_program().native()}, current_environment());
  ASSERT_EQ(listed.status, (ExitStatus{0, 0})) << listed.output;
  // Guards the loop below against passing for nothing: in an empty listing, none of the names
  // would be found either.
  ASSERT_NE(listed.output.find("(NEEDED)"), std::string::npos) << listed.output;
  // Plain substrings, searched for in the whole listing, so "ssl" matches libssl.so with any
  // version suffix. The dynamic section names direct dependencies only; what those libraries load
  // in turn is not covered.
  for (const char* library : {"gtk", "webkit", "glib", "gio", "curl", "sodium", "ssl"})
    EXPECT_EQ(listed.output.find(library), std::string::npos) << library << " in\n" << listed.output;
}

TEST_F(StartupTest, EveryPathOnTheLocalContentOriginGivesTheLoadingPage) {
  origin.redirect_root_to("app://localhost/startup-probe.html");
  auto app = launch();
  ASSERT_NE(main_window(*app), 0u);

  auto fetched = origin.wait_for_report("local-fetch");
  ASSERT_TRUE(fetched) << app->stderr_text();
  const auto& results = (*fetched)["results"];
  // Fixes the number of probes, since the loop below would pass on an empty list.
  ASSERT_EQ(results.size(), 6u) << fetched->dump();
  for (const auto& result : results) {
    SCOPED_TRACE(result.dump());
    // A probe that reports no status counts as 0 and fails the comparison instead of throwing.
    EXPECT_EQ(result.value("status", 0), 200);
    // Checked first because get<std::string>() throws on a value that is not a string.
    ASSERT_TRUE(result["type"].is_string());
    // Compares the start only, as a content type may carry a charset parameter after it.
    EXPECT_TRUE(result["type"].get<std::string>().starts_with("text/html"));
    EXPECT_EQ(result.value("title", ""), "Fenmar");
    EXPECT_EQ(result.value("label", ""), "Loading Fenmar");
  }

  auto shown = origin.wait_for_report("local-frame");
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["title"], "Fenmar");
  EXPECT_EQ((*shown)["label"], "Loading Fenmar");
  EXPECT_EQ((*shown)["bars"], 3);
}

TEST_F(StartupTest, ZoomKeysAndCtrlWheelDoNotZoomThePage) {
  origin.on_get("/", [](const Request&) {
    return Response{.status = 302, .body = {}, .headers = {{"Location", "/zoom.html"}}};
  });
  auto app = launch();
  WindowId window = main_window(*app);
  ASSERT_NE(window, 0u);
  // Taken before any input is sent, so that the later metrics have a baseline from the same window
  // and page.
  auto before = origin.wait_for_report("before");
  ASSERT_TRUE(before) << app->stderr_text();

  for (const char* keys : {"ctrl+plus", "ctrl+plus", "ctrl+equal", "ctrl+KP_Add", "ctrl+minus", "ctrl+0"})
    windows.key(window, keys);
  // Ctrl+0 at the end of the loop is the usual zoom reset and could hide a zoom that worked. This
  // key press comes after it, and the wheel steps add up to 5, not 0, so a working zoom would
  // still show at the end.
  windows.key(window, "ctrl+plus");
  windows.wheel(window, 3, "ctrl", 400, 300);
  windows.wheel(window, 2, "ctrl", 400, 300);
  windows.wheel(window, -1, "ctrl", 400, 300);
  windows.wheel(window, 1, "ctrl", 400, 300);
  // Sent last, so that all zoom input is ahead of it when the second report is awaited.
  windows.key(window, "r");

  auto after = origin.wait_for_report("after");
  ASSERT_TRUE(after) << app->stderr_text();
  // The keys and the wheel reached the page: what follows is not true only because nothing came.
  EXPECT_GE((*after)["keys"].get<int>(), 8) << after->dump();
  // Seven wheel steps were sent, but a web view may merge them into fewer events, so one is
  // enough.
  EXPECT_GE((*after)["wheels"].get<int>(), 1) << after->dump();
  // Compared with the earlier report and not with fixed numbers, so the screen's own scale does
  // not matter.
  for (const char* metric : {"dpr", "innerWidth", "innerHeight", "viewportScale", "viewportWidth", "boxScreenWidth"}) {
    EXPECT_EQ((*after)[metric], (*before)[metric]) << metric << ": before " << before->dump() << ", after " << after->dump();
  }
}

}  // namespace
}  // namespace fenmar::e2e

namespace fenmar::e2e {
namespace {

// Returns at most count bytes: a 10-byte file asked for 24 gives 10, and a file that cannot be
// opened gives an empty string. Callers must check the size before they index into the result.
std::string read_prefix(const std::filesystem::path& path, size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Needs four bytes from position at. Each goes through uint8_t first, because a plain char may be
// signed and a byte of 0x80 or more would then spread its sign over the higher bits. The bytes 00
// 00 02 00 give 512.
uint32_t big_endian(const std::string& bytes, size_t at) {
  return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
         (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

// Files of the runtime folder whose names end in this suffix.
std::vector<std::filesystem::path> runtime_files(const Sandbox& sandbox, const std::string& suffix) {
  std::vector<std::filesystem::path> found;
  // Looks at the folder itself, not below it, and throws if the folder cannot be read.
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.runtime_dir())) {
    if (entry.path().filename().string().ends_with(suffix)) found.push_back(entry.path());
  }
  return found;
}

// No session bus here: the tray icon cannot be shown, and that must not stop the program.
TEST_F(StartupTest, TheTrayIconImageIsA512PixelPngInTheRuntimeFolderUntilTheEnd) {
  auto app = launch();
  WindowId window = main_window(*app);
  ASSERT_NE(window, 0u);
  // The process id in the name ties the image to this very run.
  std::string suffix = "-tray-main-" + std::to_string(app->pid()) + ".png";
  ASSERT_TRUE(Windows::wait_until([&] { return !runtime_files(sandbox, suffix).empty(); }, 10s));
  auto image = runtime_files(sandbox, suffix).front();
  // A PNG starts with 8 signature bytes, then the header chunk's 4-byte length and 4-byte type,
  // then width and height of 4 bytes each: 24 in all, with the type at 12, the width at 16 and the
  // height at 20.
  std::string header = read_prefix(image, 24);
  ASSERT_EQ(header.size(), 24u);
  EXPECT_EQ(header.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(header.substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian(header, 16), 512u);
  EXPECT_EQ(big_endian(header, 20), 512u);

  windows.close(window);
  auto status = app->wait_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{0, 0})) << app->stderr_text();
  EXPECT_FALSE(std::filesystem::exists(image)) << "the tray icon image outlived the program";
}

TEST_F(StartupTest, AnUnreachableSessionBusDoesNotStopStartUp) {
  // The address is well formed but names a socket that does not exist in the sandbox, so
  // connecting to it fails.
  auto app = launch({.env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (sandbox.root() / "no-bus").string()}}});
  WindowId window = main_window(*app);
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(origin.wait_for_report("loaded")) << app->stderr_text();
  std::string suffix = "-tray-main-" + std::to_string(app->pid()) + ".png";
  // The image is expected even though no tray can be reached over the bus.
  EXPECT_TRUE(Windows::wait_until([&] { return !runtime_files(sandbox, suffix).empty(); }, 10s));
  windows.close(window);
  auto status = app->wait_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{0, 0})) << app->stderr_text();
}

TEST_F(StartupTest, CookiesAndStorageSurviveARestart) {
  // The page reads the stored value before it writes it, so a first visit reports null and a later
  // one "yes".
  origin.on_get("/", [](const Request& request) {
    Response response = Response::html(
        "<!doctype html><script src=/report.js></script><script>"
        "const before = localStorage.getItem('kept');"
        "localStorage.setItem('kept', 'yes');"
        "report('visit', {storage: before, cookie: document.cookie});"
        "</script>");
    // The cookie is handed out only to a request that lacks it, so a second run that sends it must
    // have kept it from the first.
    if (request.header("cookie").find("session=") == std::string::npos) {
      // Max-Age is what makes the cookie outlive the process; without it, it would be a session
      // cookie. HttpOnly hides it from document.cookie, which is why the test looks at the request
      // header.
      response.headers.emplace_back("Set-Cookie", "session=s3cr3t; Max-Age=86400; Path=/; Secure; HttpOnly");
    }
    return response;
  });

  {
    auto first = launch();
    WindowId window = main_window(*first);
    ASSERT_NE(window, 0u);
    auto visit = origin.wait_for_report("visit");
    ASSERT_TRUE(visit);
    EXPECT_EQ((*visit)["storage"], nullptr);
    // The first process has to be gone before the second launch, which would otherwise meet a
    // running instance.
    windows.close(window);
    auto status = first->wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{0, 0})) << first->stderr_text();
  }
  // Has to be read before the log is cleared on the next line, which also keeps the waits below
  // from matching the first run.
  EXPECT_FALSE(origin.requests("GET", "/").front().headers.contains("cookie"));
  origin.clear_log();

  auto second = launch();
  ASSERT_NE(main_window(*second), 0u);
  auto again = origin.wait_for_request("GET", "/");
  ASSERT_TRUE(again) << second->stderr_text();
  EXPECT_EQ(again->header("cookie"), "session=s3cr3t");
  auto visit = origin.wait_for_report("visit");
  ASSERT_TRUE(visit);
  EXPECT_EQ((*visit)["storage"], "yes");
  // The profile lives below the data folder, under the application identifier.
  bool profile_found = false;
  // Searches each direct child of the data folder, so the identifier need not be spelled out here.
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.data_home())) {
    if (std::filesystem::exists(entry.path() / "cookies.sqlite")) profile_found = true;
  }
  EXPECT_TRUE(profile_found);
}

// The program's own files in a folder: the instance lock and socket, the tray image.
std::vector<std::string> own_files(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  // The error code keeps a missing or unreadable folder from throwing. The loop then ends and
  // returns what it has found so far, which is an empty list if the folder could not be opened at
  // all.
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with("-sim.lock") || name.ends_with("-sic.sock") || name.find("-tray-") != std::string::npos)
      found.push_back(it->path().string());
  }
  return found;
}

// A runtime folder that is gone (a stale XDG_RUNTIME_DIR after su) or cannot take files: the
// program runs anyway, its tray image in a folder of its own under the cache folder.
TEST_F(StartupTest, WithoutAUsableRuntimeFolderTheProgramStillRuns) {
  const std::filesystem::path not_a_folder = sandbox.root() / "a-file";
  std::ofstream(not_a_folder) << "x";
  // Two ways to be unusable: a path that does not exist, and a regular file where a folder should
  // be.
  for (const auto& runtime : {sandbox.root() / "no-such-folder", not_a_folder}) {
    // Without this, the "loaded" report of the previous round would satisfy the wait below.
    origin.clear_log();
    auto app = launch({.env = {{"XDG_RUNTIME_DIR", runtime.string()}}});
    WindowId window = main_window(*app);
    ASSERT_NE(window, 0u) << runtime;
    EXPECT_TRUE(origin.wait_for_report("loaded")) << runtime << ": " << app->stderr_text();
    const auto cache = sandbox.home() / ".cache";
    const std::string suffix = "-tray-main-" + std::to_string(app->pid()) + ".png";
    EXPECT_TRUE(Windows::wait_until([&] {
      // Searched recursively, because the name of the program's own folder below the cache is not
      // fixed here.
      for (const auto& file : own_files(cache))
        if (file.ends_with(suffix)) return true;
      return false;
    }, 10s)) << runtime << ": no tray image below " << cache;
    windows.close(window);
    auto status = app->wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{0, 0})) << runtime << ": " << app->stderr_text();
    EXPECT_EQ(own_files(cache), std::vector<std::string>{}) << runtime;
  }
}

// Logout, kill and Ctrl-C end the program as closing its window does.
TEST_F(StartupTest, SignalsEndTheProgramAsClosingItDoes) {
  // The rounds share one sandbox, so each signal gets its own size: the SIGINT round must save
  // 1220x780, and the 1180x760 left by SIGTERM would fail. All sizes lie above the 1024x700
  // minimum and differ from the default 1400x900.
  const std::pair<int, Size> cases[] = {{SIGTERM, {1180, 760}}, {SIGINT, {1220, 780}}, {SIGHUP, {1260, 800}}};
  for (const auto& [signal, size] : cases) {
    origin.clear_log();
    auto app = launch();
    WindowId window = main_window(*app);
    ASSERT_NE(window, 0u) << signal;
    ASSERT_TRUE(origin.wait_for_report("loaded")) << app->stderr_text();
    windows.resize(window, size.width, size.height);
    ASSERT_TRUE(Windows::wait_until([&] {
      const Rect now = windows.geometry(window);
      return now.width == size.width && now.height == size.height;
    }, 10s)) << windows.geometry(window);
    // The program takes the new size from the window system's events: give them time to come.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::kill(app->pid(), signal), 0);
    auto status = app->wait_exit(30s);
    ASSERT_TRUE(status) << signal << ": still running";
    EXPECT_EQ(*status, (ExitStatus{0, 0})) << signal << ": " << app->stderr_text();

    std::optional<std::filesystem::path> state_file;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(sandbox.config_home(), error), end; !error && it != end;
         it.increment(error))
      if (it->path().filename() == ".window-state.json") state_file = it->path();
    ASSERT_TRUE(state_file) << signal << ": no window state saved";
    std::ifstream in(*state_file);
    // With exceptions turned off, broken JSON gives a discarded value, which the is_object check
    // turns into a plain test failure.
    const auto saved = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(saved.is_object()) << signal;
    EXPECT_EQ(saved["main"]["width"], size.width) << signal;
    EXPECT_EQ(saved["main"]["height"], size.height) << signal;
    // The lock, the socket and the tray image must be removed on this path too, not only when the
    // window is closed.
    EXPECT_EQ(own_files(sandbox.runtime_dir()), std::vector<std::string>{}) << signal;
  }
}

}  // namespace
}  // namespace fenmar::e2e
