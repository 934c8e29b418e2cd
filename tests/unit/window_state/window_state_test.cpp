// The facility on the in-memory backend: one monitor 1920x1080 with a 40-pixel panel on top
// unless a test says otherwise; window frames are 2 pixels wide with a 30-pixel title bar. The
// configured `main` window (1400x900, centred) therefore opens at (258, 94).
#include "window_state/window_state.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/testing/memory_backend.h"
#include "tests/unit/window_state/scratch_dir.h"

namespace fenmar::window_state {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using host::PhysicalPosition;
using host::PhysicalSize;
using host::testing::make_monitor;
using host::testing::MemoryBackend;
using host::testing::MemoryWindow;
using test::read_file;
using test::write_file;

constexpr const char* kIdentifier = "com.example.test";

config::Context test_context() {
  config::Context context;
  context.config.identifier = kIdentifier;
  config::WindowConfig main;
  main.label = "main";
  main.title = "Fenmar";
  main.url = "https://app.example/";
  main.width = 1400;
  main.height = 900;
  main.center = true;
  context.config.windows = {main};
  return context;
}

// A move as the window system reports it, without the window having moved.
host::WindowEvent moved_to(int32_t x, int32_t y) {
  host::WindowEvent e;
  e.kind = host::WindowEventKind::Moved;
  e.position = {x, y};
  return e;
}

std::string record_json(std::string_view label, const WindowRecord& r) {
  StateTable table;
  table.emplace(std::string(label), r);
  return serialize_state(table);
}

class WindowStateTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir.path() / kIdentifier / ".window-state.json"; }

  // Builds the app with the facility (which loads the file) on the in-memory backend.
  void start() {
    auto owned = std::make_unique<MemoryBackend>();
    backend = owned.get();
    if (!monitors.empty()) backend->set_monitors(monitors);
    WindowStateSettings settings;
    settings.config_dir = [root = dir.path()]() -> Result<fs::path> { return root; };
    std::vector<host::Facility> facilities = {window_state_facility(settings)};
    app = std::make_shared<host::App>(std::move(owned), test_context(), std::vector<std::string>{},
                                      std::move(facilities));
    ASSERT_TRUE(app->setup().has_value());
  }

  // Runs the app: `main` is created (and restored), then `steps` run, then the loop ends and the
  // exit event saves.
  // `report_place`: the window system reports the window where it is, as X11 does once the
  // window is mapped (a test that plays the reports itself says false).
  void run(std::function<void(MemoryWindow&)> steps = {}, bool report_place = true) {
    auto status = app->run([&](host::App&) -> Result<void> {
      main = backend->window("main");
      if (report_place && !main->flags().maximized)
        main->fire(moved_to(main->outer_position()->x, main->outer_position()->y));
      if (steps) steps(*main);
      return {};
    });
    ASSERT_TRUE(status.has_value()) << status.error().message;
  }

  StateTable table() {
    auto state = app->state<WindowStateFacility>();
    std::lock_guard lock(state->store->table_mutex);
    return state->store->table;
  }

  test::ScratchDir dir;
  std::vector<host::Monitor> monitors;
  MemoryBackend* backend = nullptr;
  std::shared_ptr<host::App> app;
  std::shared_ptr<MemoryWindow> main;
};

TEST_F(WindowStateTest, FirstRunRecordsTheConfiguredGeometryAndCreatesTheFileAtExit) {
  start();
  run([&](MemoryWindow& window) {
    // Created hidden, restored (here: recorded, then shown and focused), then shown by the app.
    EXPECT_THAT(window.operations(), ElementsAre("set_title(Fenmar)", "center", "navigate(https://app.example/)",
                                                 "show", "set_focus", "show", "set_focus"));
    EXPECT_TRUE(window.flags().visible);
    EXPECT_TRUE(window.flags().focused);
  });
  EXPECT_EQ(read_file(file()), record_json("main", {1400, 900, 258, 94, 0, 0, false, true, true, false}));
}

TEST_F(WindowStateTest, RestoresPositionSizeAndShowsWithoutRecordingItsOwnMoves) {
  write_file(file(), record_json("main", {1000, 700, 100, 120, 40, 50, false, true, true, false}));
  start();
  run([&](MemoryWindow& window) {
    EXPECT_THAT(window.operations(),
                ElementsAre("set_title(Fenmar)", "center", "navigate(https://app.example/)", "set_decorations(true)",
                            "set_outer_position(100, 120)", "set_inner_size(1000, 700)", "set_fullscreen(false)",
                            "show", "set_focus", "show", "set_focus"));
    EXPECT_EQ(*window.outer_position(), (PhysicalPosition{100, 120}));
    EXPECT_EQ(*window.inner_size(), (PhysicalSize{1000, 700}));
    // The restore's own Moved event did not shift prev_x/prev_y.
    EXPECT_EQ(table().at("main"), (WindowRecord{1000, 700, 100, 120, 40, 50, false, true, true, false}));
  });
}

TEST_F(WindowStateTest, UserMovesAndResizesAreRecordedAndSaved) {
  start();
  run([&](MemoryWindow& window) {
    window.user_move({300, 200});
    window.user_resize({1100, 800});
    window.user_move({310, 210});
  });
  EXPECT_EQ(table().at("main"), (WindowRecord{1100, 800, 310, 210, 300, 200, false, true, true, false}));
  EXPECT_EQ(read_file(file()), record_json("main", {1100, 800, 310, 210, 300, 200, false, true, true, false}));
}

TEST_F(WindowStateTest, WindowClosedMaximizedComesBackMaximizedAndUnmaximizesToItsEarlierPlace) {
  start();
  run([&](MemoryWindow& window) {
    window.user_move({300, 200});
    ASSERT_TRUE(window.maximize().has_value());
    ASSERT_TRUE(window.close().has_value());
  });
  // Maximized frame at the work area's corner; prev holds the place before maximizing.
  EXPECT_EQ(read_file(file()), record_json("main", {1400, 900, 0, 40, 300, 200, true, true, true, false}));

  start();
  run([&](MemoryWindow& window) {
    auto ops = window.operations();
    EXPECT_THAT(std::vector<std::string>(ops.begin() + 3, ops.end()),
                ElementsAre("set_decorations(true)", "set_outer_position(300, 200)", "set_inner_size(1400, 900)",
                            "maximize", "set_fullscreen(false)", "show", "set_focus", "show", "set_focus"));
    EXPECT_TRUE(window.flags().maximized);
    ASSERT_TRUE(window.unmaximize().has_value());
    EXPECT_EQ(*window.outer_position(), (PhysicalPosition{300, 200}));
    EXPECT_EQ(*window.inner_size(), (PhysicalSize{1400, 900}));
  });
}

TEST_F(WindowStateTest, WindowClosedMinimizedKeepsItsLastNormalGeometry) {
  start();
  run([&](MemoryWindow& window) {
    window.user_move({300, 200});
    window.user_resize({1200, 800});
    ASSERT_TRUE(window.minimize().has_value());
    // What a window manager may report for an iconified window must not count.
    window.user_move({-32000, -32000});
    window.user_resize({160, 28});
    ASSERT_TRUE(window.close().has_value());
  });
  EXPECT_EQ(read_file(file()), record_json("main", {1200, 800, 300, 200, 258, 94, false, true, true, false}));
}

// A Wayland session: the window system keeps places to itself. Sizes and states go on working;
// the places in the file are neither applied nor overwritten, so an X11 session finds its own.
TEST_F(WindowStateTest, WhereWindowPlacesAreUnknownTheFilesPlacesAreKeptAndNoneApplied) {
  write_file(file(), record_json("main", {1000, 700, 100, 120, 40, 50, false, true, true, false}));
  start();
  backend->hide_window_positions();
  run([&](MemoryWindow& window) {
    auto ops = window.operations();
    EXPECT_THAT(std::vector<std::string>(ops.begin() + 3, ops.end()),
                ElementsAre("set_decorations(true)", "set_inner_size(1000, 700)", "set_fullscreen(false)", "show",
                            "set_focus", "show", "set_focus"));
    window.user_resize({1100, 800});
    ASSERT_TRUE(window.maximize().has_value());
    ASSERT_TRUE(window.close().has_value());
  });
  EXPECT_EQ(read_file(file()), record_json("main", {1100, 800, 100, 120, 40, 50, true, true, true, false}));

  start();
  backend->hide_window_positions();
  run([&](MemoryWindow& window) {
    auto ops = window.operations();
    EXPECT_THAT(std::vector<std::string>(ops.begin() + 3, ops.end()),
                ElementsAre("set_decorations(true)", "set_inner_size(1100, 800)", "maximize", "set_fullscreen(false)",
                            "show", "set_focus", "show", "set_focus"));
    ASSERT_TRUE(window.unmaximize().has_value());
    EXPECT_EQ(*window.inner_size(), (PhysicalSize{1100, 800}));
  });
  EXPECT_EQ(read_file(file()), record_json("main", {1100, 800, 100, 120, 40, 50, false, true, true, false}));
}

TEST_F(WindowStateTest, AFirstRunWithoutPlacesRecordsSizeAndStatesAndSaves) {
  start();
  backend->hide_window_positions();
  run([&](MemoryWindow& window) { window.user_resize({1200, 760}); });
  EXPECT_EQ(read_file(file()), record_json("main", {1200, 760, 0, 0, 0, 0, false, true, true, false}));
}

TEST_F(WindowStateTest, PositionIsAppliedOnlyWhenACornerLiesOnAMonitor) {
  struct Case {
    const char* name;
    int32_t x, y;
    bool moved;
  };
  // One monitor (0,0)-(1920,1080), half-open; the saved rectangle is 800x600.
  const Case cases[] = {
      {"fully inside", 100, 100, true},
      {"top-left off-screen, bottom-right on it", -100, -50, true},
      {"only the right edge touches x=0", -800, 100, true},
      {"left edge on the monitor's right edge", 1920, 100, false},
      {"top edge on the monitor's bottom edge", 100, 1080, false},
      {"far away (a disconnected monitor)", 3000, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file(), record_json("main", {800, 600, c.x, c.y, 0, 0, false, true, true, false}));
    monitors = {make_monitor("only", 0, 0, 1920, 1080)};
    start();
    run([&](MemoryWindow& window) {
      auto ops = window.operations();
      bool moved = std::find(ops.begin(), ops.end(), fmt::format("set_outer_position({}, {})", c.x, c.y)) != ops.end();
      EXPECT_EQ(moved, c.moved);
      // Size and flags are applied either way.
      EXPECT_EQ(*window.inner_size(), (PhysicalSize{800, 600}));
      if (!c.moved) {
        EXPECT_EQ(*window.outer_position(), (PhysicalPosition{258, 74}));  // centred by the configuration
      }
    });
  }
}

TEST_F(WindowStateTest, SecondMonitorPositionsAreRestored) {
  write_file(file(), record_json("main", {1000, 700, 2500, 300, 0, 0, false, true, true, false}));
  monitors = {make_monitor("left", 0, 0, 1920, 1080, 1.0, 40), make_monitor("right", 1920, -200, 2560, 1440)};
  start();
  run([&](MemoryWindow& window) {
    EXPECT_EQ(*window.outer_position(), (PhysicalPosition{2500, 300}));
    EXPECT_EQ((*window.current_monitor())->name, "right");
  });
}

// A window system may repeat the current place (X11 does after every configure); that is no
// move and must not push the place from before a maximize out of prev_x/prev_y.
TEST_F(WindowStateTest, AReportOfTheCurrentPlaceIsNoMove) {
  write_file(file(), record_json("main", {1000, 700, 0, 40, 300, 200, true, true, true, false}));
  start();
  run([&](MemoryWindow& window) {
    host::WindowEvent same;
    same.kind = host::WindowEventKind::Moved;
    same.position = {0, 40};
    window.fire(same);
    EXPECT_EQ(table().at("main"), (WindowRecord{1000, 700, 0, 40, 300, 200, true, true, true, false}));
    ASSERT_TRUE(window.close().has_value());
  });
  EXPECT_EQ(read_file(file()), record_json("main", {1000, 700, 0, 40, 300, 200, true, true, true, false}));
}

// X11 reports a maximized window's place in steps (a window mapped maximized first shows up
// one frame border off), and a maximized window may be moved to another monitor: none of that
// may replace the place from before the maximize.
TEST_F(WindowStateTest, MovesOfAMaximizedWindowKeepThePlaceFromBeforeTheMaximize) {
  // Restored maximized.
  write_file(file(), record_json("main", {1000, 700, 0, 40, 300, 200, true, true, true, false}));
  start();
  run([&](MemoryWindow& window) {
    window.fire(moved_to(-1, 39));
    window.fire(moved_to(0, 40));
    EXPECT_EQ(table().at("main"), (WindowRecord{1000, 700, 0, 40, 300, 200, true, true, true, false}));
    // Un-maximized and maximized again by the user: the new normal place counts.
    ASSERT_TRUE(window.unmaximize().has_value());
    window.user_move({350, 250});
    ASSERT_TRUE(window.maximize().has_value());
    window.fire(moved_to(1, 41));
    window.fire(moved_to(0, 40));
    EXPECT_EQ(table().at("main").prev_x, 350);
    EXPECT_EQ(table().at("main").prev_y, 250);
    ASSERT_TRUE(window.close().has_value());
  });
  EXPECT_EQ(read_file(file()), record_json("main", {1000, 700, 0, 40, 350, 250, true, true, true, false}));
}

TEST_F(WindowStateTest, ARestoredMaximizedWindowKeepsItsPlaceWhileTheWindowSystemSettlesIt) {
  write_file(file(), record_json("main", {1000, 700, 0, 40, 300, 200, true, true, true, false}));
  start();
  run([&](MemoryWindow& window) {
    // X11 under load: the window is reported at places on its way before it counts as
    // maximized, then at its maximized place.
    auto flags = window.flags();
    flags.maximized = false;
    window.set_flags(flags);
    window.fire(moved_to(-1, -1));
    window.fire(moved_to(1, 20));
    flags.maximized = true;
    window.set_flags(flags);
    window.fire(moved_to(0, 0));
    EXPECT_EQ(table().at("main"), (WindowRecord{1000, 700, 0, 0, 300, 200, true, true, true, false}));
    // Settled: from here on a move of the window that is not maximized is the user's.
    ASSERT_TRUE(window.unmaximize().has_value());
    window.user_move({350, 250});
    ASSERT_TRUE(window.maximize().has_value());
    window.fire(moved_to(0, 0));
    EXPECT_EQ(table().at("main").prev_x, 350);
    EXPECT_EQ(table().at("main").prev_y, 250);
  });
}

// X11 reports a new window at places on its way to where the program put it (one frame border
// and the title bar off, or before the centring) after the restore has ended: those are no
// moves of the user's, so prev_x/prev_y keep what they held.
TEST_F(WindowStateTest, ReportsOnTheWayToWhereTheProgramPutTheWindowAreNoUserMoves) {
  struct Case {
    const char* what;
    std::optional<WindowRecord> saved;
    std::vector<PhysicalPosition> on_the_way;
    WindowRecord settled;
  } cases[] = {
      {"restored", WindowRecord{1000, 700, 100, 120, 40, 50, false, true, true, false}, {{99, 90}, {100, 91}},
       WindowRecord{1000, 700, 100, 120, 40, 50, false, true, true, false}},
      {"first run", std::nullopt, {{520, 180}, {257, 64}},
       WindowRecord{1400, 900, 258, 94, 0, 0, false, true, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path() / kIdentifier);
    if (c.saved) write_file(file(), record_json("main", *c.saved));
    start();
    run(
        [&](MemoryWindow& window) {
          for (auto place : c.on_the_way) window.fire(moved_to(place.x, place.y));
          window.fire(moved_to(c.settled.x, c.settled.y));
          EXPECT_EQ(table().at("main"), c.settled);
          // Settled: the user's moves count again.
          window.user_move({300, 200});
          EXPECT_EQ(table().at("main").prev_x, c.settled.x);
          EXPECT_EQ(table().at("main").prev_y, c.settled.y);
        },
        false);
    app.reset();
  }
}

TEST_F(WindowStateTest, DefaultRecordCountsAsNoSavedState) {
  write_file(file(), record_json("main", WindowRecord{}));
  start();
  run();
  EXPECT_EQ(read_file(file()), record_json("main", {1400, 900, 258, 94, 0, 0, false, true, true, false}));
}

TEST_F(WindowStateTest, OneIncompleteRecordVoidsTheWholeFileWhichIsReplacedAtExit) {
  std::string text = record_json("main", {1000, 700, 100, 120, 0, 0, false, true, true, false});
  // A second record without "fullscreen".
  text.insert(text.size() - 1,
              R"(,"other":{"width":1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,)"
              R"("visible":true,"decorated":true})");
  write_file(file(), text);
  start();
  EXPECT_THAT(table(), IsEmpty());
  run([&](MemoryWindow& window) { EXPECT_EQ(*window.outer_position(), (PhysicalPosition{258, 94})); });
  EXPECT_EQ(read_file(file()), record_json("main", {1400, 900, 258, 94, 0, 0, false, true, true, false}));
}

TEST_F(WindowStateTest, MalformedFileIsIgnoredAndReplacedAtExit) {
  write_file(file(), "{\"main\": {\"width\": 10");
  start();
  run();
  EXPECT_EQ(read_file(file()), record_json("main", {1400, 900, 258, 94, 0, 0, false, true, true, false}));
}

TEST_F(WindowStateTest, RecordsOfWindowsNotCreatedAreKeptAndWrittenBack) {
  StateTable saved;
  saved["main"] = {1000, 700, 100, 120, 0, 0, false, true, true, false};
  saved["settings"] = {640, 480, 5, 6, 7, 8, false, false, false, true};
  write_file(file(), serialize_state(saved));
  start();
  run();
  EXPECT_EQ(read_file(file()), serialize_state(saved));
}

TEST_F(WindowStateTest, HiddenRecordNeitherHidesNorShowsTheWindow) {
  write_file(file(), record_json("main", {1000, 700, 100, 120, 0, 0, false, false, true, false}));
  start();
  run([&](MemoryWindow& window) {
    auto ops = window.operations();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "show"), 1);  // the app's, for the configuration
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "hide"), 0);
    EXPECT_TRUE(window.flags().visible);
  });
}

TEST_F(WindowStateTest, FullScreenAndUndecoratedStatesAreRestored) {
  write_file(file(), record_json("main", {1000, 700, 100, 120, 0, 0, false, true, false, true}));
  start();
  run([&](MemoryWindow& window) {
    EXPECT_TRUE(window.flags().fullscreen);
    EXPECT_FALSE(window.flags().decorated);
    ASSERT_TRUE(window.set_fullscreen(false).has_value());
    EXPECT_EQ(*window.outer_position(), (PhysicalPosition{100, 120}));
  });
}

TEST_F(WindowStateTest, AFailingRestoreStopsAtTheFailingOperation) {
  write_file(file(), record_json("main", {1000, 700, 100, 120, 0, 0, true, true, true, false}));
  start();
  run([&](MemoryWindow& window) {
    window.clear_operations();
    window.fail("set_inner_size", "size refused");
    auto restored = restore_state(*app, "main", flag::all);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().message, "size refused");
    EXPECT_THAT(window.operations(), ElementsAre("set_decorations(true)", "set_outer_position(0, 0)"));
  });
}

TEST_F(WindowStateTest, CommandsCheckFlagsFirstThenTheLabel) {
  start();
  run([&](MemoryWindow&) {
    struct Case {
      std::function<Result<void>()> call;
      const char* error;
    };
    const Case cases[] = {
        {[&] { return save_window_state(*app, 64); }, "Invalid state flags bits: 64"},
        {[&] { return save_window_state(*app, 4294967295u); }, "Invalid state flags bits: 4294967295"},
        {[&] { return restore_state(*app, "nope", 64); }, "Invalid state flags bits: 64"},
        {[&] { return restore_state(*app, "nope", 63); }, "Couldn't find window with label: nope"},
        {[&] { return restore_state(*app, "", 0); }, "Couldn't find window with label: "},
    };
    for (const Case& c : cases) {
      auto result = c.call();
      ASSERT_FALSE(result.has_value()) << c.error;
      EXPECT_EQ(result.error().message, c.error);
    }
    EXPECT_FALSE(fs::exists(file()));
    ASSERT_TRUE(save_window_state(*app, 63).has_value());
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_TRUE(restore_state(*app, "main", 63).has_value());
  });
}

TEST_F(WindowStateTest, SaveHonoursItsFlagsAndRepeatsByteForByte) {
  start();
  run([&](MemoryWindow& window) {
    window.place({500, 400}, {900, 650});  // no events: only a save with the position flag sees it
    ASSERT_TRUE(save_window_state(*app, flag::size).has_value());
    EXPECT_EQ(table().at("main"), (WindowRecord{900, 650, 258, 94, 0, 0, false, true, true, false}));
    ASSERT_TRUE(save_window_state(*app, flag::all).has_value());
    std::string first = read_file(file());
    ASSERT_TRUE(save_window_state(*app, flag::all).has_value());
    EXPECT_EQ(read_file(file()), first);
    EXPECT_EQ(first, record_json("main", {900, 650, 500, 400, 0, 0, false, true, true, false}));
  });
}

TEST_F(WindowStateTest, AFailingQueryFailsTheSaveAndTheExitLeavesTheOldFile) {
  std::string old = record_json("main", {1000, 700, 100, 120, 0, 0, false, true, true, false});
  write_file(file(), old);
  start();
  run([&](MemoryWindow& window) {
    window.fail("is_minimized", "window system gone");
    auto saved = save_window_state(*app, flag::all);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, "window system gone");
  });
  EXPECT_EQ(read_file(file()), old);
}

TEST_F(WindowStateTest, ResizesOfMaximizedWindowsAndEventsOfUnknownLabelsAreNotRecorded) {
  start();
  run([&](MemoryWindow& window) {
    ASSERT_TRUE(window.maximize().has_value());
    window.fire([] {
      host::WindowEvent e;
      e.kind = host::WindowEventKind::Resized;
      e.size = {10, 10};
      return e;
    }());
    EXPECT_EQ(table().at("main").width, 1400u);
    // A resize whose maximized query fails counts as not maximized: recorded.
    window.fail("is_maximized", "query failed");
    window.user_resize({1500, 950});
    EXPECT_EQ(table().at("main").width, 1500u);
  });

  // A window whose entry is gone is not put back by its events.
  auto state = app->state<WindowStateFacility>();
  MemoryWindow stray("stray", backend->screen());
  host::WindowEvent moved;
  moved.kind = host::WindowEventKind::Moved;
  moved.position = {1, 2};
  record_event(stray, *state->store, flag::all, moved);
  EXPECT_FALSE(table().contains("stray"));
}

TEST_F(WindowStateTest, PageCommandsAnswerThroughTheBridgesArgumentRules) {
  start();
  run([&](MemoryWindow& window) {
    struct Answer : host::Responder {
      void resolve(host::CommandValue value) override { resolved = nlohmann::json(std::get<host::PageJson>(value)); }
      void reject(std::string message) override { rejected = std::move(message); }
      std::optional<nlohmann::json> resolved;
      std::optional<std::string> rejected;
    };
    auto call = [&](std::string command, nlohmann::json args) {
      auto answer = std::make_shared<Answer>();
      host::Invocation invocation;
      invocation.app = app;
      invocation.window = app->window("main");
      invocation.webview_label = "main";
      invocation.command = command;
      invocation.args = std::move(args);
      invocation.responder = answer;
      app->facility("window-state")->commands.at(command)(std::move(invocation));
      return answer;
    };
    EXPECT_EQ(call("filename", nlohmann::json::object())->resolved, nlohmann::json(".window-state.json"));
    EXPECT_EQ(call("save_window_state", {{"flags", 64}})->rejected, "Invalid state flags bits: 64");
    EXPECT_EQ(call("restore_state", {{"label", "x"}, {"flags", 1}})->rejected, "Couldn't find window with label: x");
    EXPECT_EQ(call("save_window_state", {{"flags", 63}})->resolved, nlohmann::json(nullptr));
    EXPECT_EQ(call("restore_state", {{"label", "main"}, {"flags", 63}})->resolved, nlohmann::json(nullptr));
    EXPECT_EQ(call("save_window_state", nlohmann::json::object())->rejected,
              "command save_window_state missing required key flags");
    (void)window;
  });
}

}  // namespace
}  // namespace fenmar::window_state
