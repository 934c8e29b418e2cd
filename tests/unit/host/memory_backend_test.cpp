// The in-memory backend is what every facility test stands on, so it must behave like a window
// under a real window manager where the facilities depend on it.
#include "host/testing/memory_backend.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/host/test_context.h"

namespace fenmar::host::testing {
namespace {

using ::testing::ElementsAre;

// Turns a window's events into short strings so that tests can compare whole sequences. The
// handler captures this, so a Recorder must stay where it is while its window raises events.
struct Recorder {
  explicit Recorder(MemoryWindow& window) {
    window.on_event([this](const WindowEvent& e) {
      switch (e.kind) {
        case WindowEventKind::Moved: events.push_back(fmt::format("moved {},{}", e.position.x, e.position.y)); break;
        case WindowEventKind::Resized:
          events.push_back(fmt::format("resized {}x{}", e.size.width, e.size.height));
          break;
        case WindowEventKind::CloseRequested: events.push_back("close requested"); break;
        case WindowEventKind::Destroyed: events.push_back("destroyed"); break;
        case WindowEventKind::Focused: events.push_back("focused"); break;
        // Other kinds are still recorded, so an unexpected event breaks an exact comparison
        // instead of passing unnoticed.
        default: events.push_back("other"); break;
      }
    });
  }
  std::vector<std::string> events;
};

// Two monitors side by side, meeting at x = 1920. The left one keeps 40 pixels at its top out of
// the work area. The frame adds 2 pixels left and 30 on top, and 4 by 32 pixels to the size in
// all.
struct MemoryWindowTest : ::testing::Test {
  std::shared_ptr<MemoryScreen> screen = std::make_shared<MemoryScreen>(MemoryScreen{
      {make_monitor("left", 0, 0, 1920, 1080, 1.0, 40), make_monitor("right", 1920, 0, 2560, 1440)}, {}});
  MemoryWindow window{"main", screen, FrameExtents{2, 30, 2, 2}};
};

TEST_F(MemoryWindowTest, MaximizeFillsTheWorkAreaOfItsMonitorAndUnmaximizeGoesBack) {
  window.place({2100, 100}, {800, 600});
  // Attached after place, so the starting geometry is not among the recorded events.
  Recorder recorder(window);
  ASSERT_TRUE(window.maximize().has_value());
  EXPECT_EQ(*window.outer_position(), (PhysicalPosition{1920, 0}));
  // The outer size fills the right monitor, 2560x1440, and the frame takes its share: 2560 - 4 =
  // 2556 and 1440 - 32 = 1408.
  EXPECT_EQ(*window.inner_size(), (PhysicalSize{2556, 1408}));
  EXPECT_EQ(*window.outer_size(), (PhysicalSize{2560, 1440}));
  ASSERT_TRUE(window.unmaximize().has_value());
  EXPECT_THAT(recorder.events,
              ElementsAre("moved 1920,0", "resized 2556x1408", "moved 2100,100", "resized 800x600"));
  // place does not appear here: it arranges the window without counting as an operation.
  EXPECT_THAT(window.operations(), ElementsAre("maximize", "unmaximize"));
}

TEST_F(MemoryWindowTest, GeometryChangesWhileMaximizedApplyOnUnmaximize) {
  window.place({10, 10}, {800, 600});
  ASSERT_TRUE(window.maximize().has_value());
  Recorder recorder(window);
  ASSERT_TRUE(window.set_outer_position({300, 200}).has_value());
  ASSERT_TRUE(window.set_inner_size({1024, 700}).has_value());
  // While maximized, the new position and size are only stored as the geometry to go back to. No
  // event is raised, and the window stays at the work area's corner, 40 pixels down.
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(*window.outer_position(), (PhysicalPosition{0, 40}));
  ASSERT_TRUE(window.unmaximize().has_value());
  EXPECT_EQ(*window.outer_position(), (PhysicalPosition{300, 200}));
  EXPECT_EQ(*window.inner_size(), (PhysicalSize{1024, 700}));
}

TEST_F(MemoryWindowTest, FrameSeparatesInnerFromOuterUnlessUndecoratedOrFullScreen) {
  window.place({100, 50}, {800, 600});
  // The inner corner is the outer one moved by the frame: 100 + 2 and 50 + 30.
  EXPECT_EQ(*window.inner_position(), (PhysicalPosition{102, 80}));
  ASSERT_TRUE(window.set_decorations(false).has_value());
  EXPECT_EQ(*window.inner_position(), (PhysicalPosition{100, 50}));
  EXPECT_EQ(*window.outer_size(), (PhysicalSize{800, 600}));
  ASSERT_TRUE(window.set_decorations(true).has_value());
  ASSERT_TRUE(window.set_fullscreen(true).has_value());
  // Full screen covers the whole monitor, including the 40 pixels that maximizing leaves free, and
  // has no frame, so the inner size equals the monitor's.
  EXPECT_EQ(*window.outer_position(), (PhysicalPosition{0, 0}));
  EXPECT_EQ(*window.inner_size(), (PhysicalSize{1920, 1080}));
  ASSERT_TRUE(window.set_fullscreen(false).has_value());
  EXPECT_EQ(*window.outer_position(), (PhysicalPosition{100, 50}));
}

TEST_F(MemoryWindowTest, InjectedFailuresHitOnlyTheirOperationAndAreNotLogged) {
  window.fail("set_inner_size", "size refused");
  window.fail("is_minimized", "query refused");
  auto sized = window.set_inner_size({1, 1});
  ASSERT_FALSE(sized.has_value());
  EXPECT_EQ(sized.error().message, "size refused");
  EXPECT_EQ(window.is_minimized().error().message, "query refused");
  EXPECT_TRUE(window.set_outer_position({5, 6}).has_value());
  // Only the successful move is listed. The refused resize left no entry, which matters to tests
  // that read this log to see what really happened to a window.
  EXPECT_THAT(window.operations(), ElementsAre("set_outer_position(5, 6)"));
  window.clear_failures();
  EXPECT_TRUE(window.set_inner_size({1, 1}).has_value());
}

TEST_F(MemoryWindowTest, CloseAsksFirstThenDestroysAndLaterCallsFail) {
  Recorder recorder(window);
  bool queried_in_close_handler = false;
  // Handlers add up: the recorder attached earlier still receives both events after this second
  // one is registered.
  window.on_event([&](const WindowEvent& e) {
    // Close-requested handlers may still read the live window.
    if (e.kind == WindowEventKind::CloseRequested) queried_in_close_handler = window.inner_size().has_value();
  });
  ASSERT_TRUE(window.close().has_value());
  EXPECT_THAT(recorder.events, ElementsAre("close requested", "destroyed"));
  EXPECT_TRUE(queried_in_close_handler);
  // Once destroyed, both queries and commands answer with an error instead of stale values.
  EXPECT_EQ(window.outer_position().error().message, "window destroyed");
  EXPECT_EQ(window.show().error().message, "window destroyed");
}

TEST_F(MemoryWindowTest, MonitorLookupsUseHalfOpenRectangles) {
  // The left monitor covers x from 0 to 1919, and 1920 already belongs to the right one, so a
  // point on the shared edge has exactly one monitor.
  EXPECT_EQ((*window.monitor_from_point(1919, 0))->name, "left");
  EXPECT_EQ((*window.monitor_from_point(1920, 0))->name, "right");
  // A point outside all monitors is not an error: the lookup succeeds and holds an empty optional.
  EXPECT_FALSE(window.monitor_from_point(-1, 0)->has_value());
  window.place({3000, 500}, {400, 300});
  EXPECT_EQ((*window.current_monitor())->name, "right");
}

TEST(MemoryBackend, CreatesWindowsFromTheirDefinitionCentredAndShown) {
  MemoryBackend backend;
  backend.set_monitors({make_monitor("hi-dpi", 0, 0, 3840, 2160, 2.0)});
  WebViewSetup setup;
  setup.scripts = {"init()"};
  auto created = backend.create_window(test::window_definition("main"), setup);
  ASSERT_TRUE(created.has_value());
  auto window = backend.window("main");
  // The size is in physical pixels: at scale 2.0 it stands for 1400x900 logical ones.
  EXPECT_EQ(*window->inner_size(), (PhysicalSize{2800, 1800}));
  // Centred with its frame: (3840 - 2804) / 2, (2160 - 1832) / 2.
  EXPECT_EQ(*window->outer_position(), (PhysicalPosition{518, 164}));
  EXPECT_TRUE(window->flags().visible);
  EXPECT_TRUE(window->flags().focused);
  EXPECT_EQ(*window->title(), "Fenmar");
  EXPECT_THAT(window->navigations(), ElementsAre("https://app.example/"));
  EXPECT_THAT(backend.setup_of("main")->scripts, ElementsAre("init()"));
}

TEST(MemoryBackend, PostedTasksWaitForTheTestToPumpThem) {
  MemoryBackend backend;
  int ran = 0;
  // The inner task is posted while the queue is being pumped. The same run_pending call picks it
  // up and counts it, hence 2 for a single post from the test.
  backend.post([&] {
    ++ran;
    backend.post([&] { ++ran; });
  });
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(backend.run_pending(), 2u);
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace fenmar::host::testing
