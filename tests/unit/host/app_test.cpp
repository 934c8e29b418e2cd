/*
 * Checks the life of an app on an in-memory backend: events, shared state, startup, the loop, and
 * the ways it ends. The fixture builds the app and keeps a pointer to its backend, through which
 * tests cause failures or read back the recorded operations. In a normal run, configured windows
 * are created first, then the hook runs, then posted tasks, then the exit event. Many tests write
 * these steps into a journal and compare the whole sequence, so a reordering fails even when each
 * step still happens.
 */
#include "host/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/testing/memory_backend.h"
#include "tests/unit/host/test_context.h"

namespace fenmar::host {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::MemoryBackend;
using testing::MemoryWindow;

// An app on the in-memory backend, not yet built or run.
struct AppFixture : ::testing::Test {
  // The app takes ownership of the backend, so the raw pointer is taken before the move. It is
  // good for as long as the app lives, and a further call points it at the new app's backend.
  std::shared_ptr<App> make(std::vector<Facility> facilities = {},
                            config::Context context = test::context()) {
    auto owned = std::make_unique<MemoryBackend>();
    backend = owned.get();
    return std::make_shared<App>(std::move(owned), std::move(context), std::vector<std::string>{},
                                 std::move(facilities));
  }
  MemoryBackend* backend = nullptr;
};

using AppEvents = AppFixture;

TEST_F(AppEvents, HostListenersRunSynchronouslyInRegistrationOrderThenThePageSink) {
  auto app = make();
  std::vector<std::string> calls;
  // Captures calls by reference, which works because the app does not outlive this test.
  app->listen("deep-link://new-url", [&](const nlohmann::json& p) { calls.push_back("first " + p.dump()); });
  app->listen("other://event", [&](const nlohmann::json&) { calls.push_back("other"); });
  app->listen("deep-link://new-url", [&](const nlohmann::json& p) { calls.push_back("second " + p.dump()); });
  app->set_page_event_sink([&](std::string_view event, const nlohmann::json& p, const EventTarget&) {
    calls.push_back("page " + std::string(event) + " " + p.dump());
  });

  app->emit("deep-link://new-url", nlohmann::json::array({"fenmar://x"}));
  // Nothing queued: delivery happened inside emit.
  EXPECT_EQ(backend->pending(), 0u);
  // The listener of the other event stays silent, and the page sink comes last although it is
  // called for the same event.
  EXPECT_THAT(calls, ElementsAre(R"(first ["fenmar://x"])", R"(second ["fenmar://x"])",
                                 R"(page deep-link://new-url ["fenmar://x"])"));
}

TEST_F(AppEvents, UnlistenStopsOnlyThatListenerAndMayBeCalledFromWithinOne) {
  auto app = make();
  std::vector<std::string> calls;
  // Declared before the listener because the id is known only once listen() returns; the lambda
  // reads it by reference later, when the event arrives.
  EventId once = 0;
  once = app->listen("e", [&](const nlohmann::json&) {
    calls.push_back("once");
    app->unlisten(once);
  });
  EventId gone = app->listen("e", [&](const nlohmann::json&) { calls.push_back("gone"); });
  app->listen("e", [&](const nlohmann::json&) { calls.push_back("stays"); });
  // Removed before the first event, so "gone" must not show up at all.
  app->unlisten(gone);
  app->unlisten(9999);  // unknown ids are ignored

  app->emit("e", nullptr);
  app->emit("e", nullptr);
  // The first emit gives "once" and "stays": a listener that removes itself does not cut off the
  // ones after it. The second emit gives just "stays".
  EXPECT_THAT(calls, ElementsAre("once", "stays", "stays"));
}

using AppState = AppFixture;

TEST_F(AppState, HoldsOneSharedValuePerType) {
  auto app = make();
  struct Counter {
    int value = 0;
  };
  // Asking for a type that was not stored gives null, not a new value.
  EXPECT_EQ(app->state<Counter>(), nullptr);
  app->manage(std::make_shared<Counter>(Counter{3}));
  // Changes the stored object itself, so the next lookup sees 3 + 1 = 4.
  app->state<Counter>()->value += 1;
  EXPECT_EQ(app->state<Counter>()->value, 4);
  EXPECT_EQ(app->state<std::string>(), nullptr);
}

using AppRun = AppFixture;

TEST_F(AppRun, CreatesConfiguredWindowsThenRunsTheHookThenDeliversExitInOrder) {
  std::vector<std::string> journal;
  std::vector<Facility> facilities;
  for (std::string name : {"first", "second"}) {
    Facility f;
    f.name = name;
    // The name is copied because the loop variable is gone when the hook runs; the journal is
    // shared by reference.
    f.on_window_created = [&journal, name](App&, Window& w) {
      // Hooks run before the window first appears.
      journal.push_back(name + " created " + w.label() + (*w.is_visible() ? " shown" : " hidden"));
    };
    f.on_exit = [&journal, name](App&) { journal.push_back(name + " exit"); };
    facilities.push_back(f);
  }
  // The second window is configured but marked not to be created at startup, so the hook counts
  // one window.
  auto app = make(facilities, test::context({test::window_definition("main"),
                                             test::window_definition("hidden", /*create=*/false)}));
  auto code = app->run([&](App& a) -> Result<void> {
    journal.push_back("hook sees " + std::to_string(a.windows().size()) + " window");
    // Asking for the exit inside the hook is allowed: the loop ends, and the code 7 becomes the
    // result of run().
    a.exit(7);
    return {};
  });
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(*code, 7);
  // Exit hooks run in the same order as the creation hooks, not in reverse.
  EXPECT_THAT(journal, ElementsAre("first created main hidden", "second created main hidden", "hook sees 1 window",
                                   "first exit", "second exit"));
  ASSERT_NE(app->window("main"), nullptr);
  EXPECT_EQ(app->window("hidden"), nullptr);
  EXPECT_EQ(backend->window("main")->url(), "https://app.example/");
  EXPECT_TRUE(backend->window("main")->flags().visible);
  EXPECT_TRUE(backend->window("main")->flags().focused);
  // The page is set to load before the window is shown, and focus comes last, after it is visible.
  EXPECT_THAT(backend->window("main")->operations(),
              ElementsAre("set_title(Fenmar)", "center", "navigate(https://app.example/)", "show", "set_focus"));
}

// Windows may end the process as soon as the session-end notice is handled: the exit event runs
// inside it, once, and the tray icon goes; run() then returns without a second exit event.
TEST_F(AppRun, TheSessionsEndRunsTheExitEventAtOnceAndOnlyOnce) {
  std::vector<std::string> journal;
  Facility f;
  f.name = "f";
  f.on_exit = [&](App&) { journal.push_back("exit"); };
  auto app = make({f});
  auto code = app->run([&](App&) -> Result<void> {
    journal.push_back("notice");
    // Called from inside the hook, so the exit event has to run before this call returns.
    EXPECT_TRUE(backend->end_session());
    journal.push_back("notice handled");
    EXPECT_TRUE(backend->end_session());  // a second notice changes nothing
    return {};
  });
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(*code, 0);
  // "exit" stands between the two notice entries: it ran inside the first call. Neither the second
  // notice nor the end of run() adds another.
  EXPECT_THAT(journal, ElementsAre("notice", "exit", "notice handled"));
  EXPECT_THAT(backend->operations(), ElementsAre("run", "create_window(main)", "remove_tray_icon", "quit"));
}

// A window that cannot be created stops startup before the hook, while a refusing hook has of
// course been run. Either way run() returns the error's own message.
TEST_F(AppRun, FailureAtTheReadyEventIsTheResultAndSkipsTheExitEvent) {
  struct Case {
    const char* name;
    bool window_fails;
    bool hook_fails;
    const char* error;
    bool hook_ran;
  };
  for (const Case& c : {Case{"window", true, false, "web view unavailable", false},
                        Case{"hook", false, true, "hook refused", true}}) {
    SCOPED_TRACE(c.name);
    bool exit_seen = false;
    bool hook_ran = false;
    Facility f;
    f.name = "f";
    f.on_exit = [&](App&) { exit_seen = true; };
    auto app = make({f});
    // Has to come after make(), which sets the backend pointer, and before run(), which creates
    // the window.
    if (c.window_fails) backend->fail_window_creation("web view unavailable");
    auto code = app->run([&](App&) -> Result<void> {
      hook_ran = true;
      if (c.hook_fails) return fail("hook refused");
      return {};
    });
    ASSERT_FALSE(code.has_value());
    EXPECT_EQ(code.error().message, c.error);
    // Tells the two failures apart: false for the window case, true for the hook case.
    EXPECT_EQ(hook_ran, c.hook_ran);
    EXPECT_FALSE(exit_seen);
  }
}

TEST_F(AppRun, ClosingTheLastWindowEndsTheLoopWithZeroAndDropsItsPageHandles) {
  auto app = make();
  // Held outside the loop so that the table can still be looked at after its window is gone.
  std::shared_ptr<ResourceTable> table;
  auto code = app->run([&](App& a) -> Result<void> {
    table = a.resources("main");
    table->add(std::make_shared<int>(5));
    // Posted instead of called directly, so the window closes from the loop after the hook has
    // returned.
    a.post([&a] { (void)a.window("main")->close(); });
    return {};
  });
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(backend->quit_requested());
  EXPECT_EQ(app->window("main"), nullptr);
  // The table is emptied when the window closes, even though this test still holds a reference to
  // it.
  EXPECT_EQ(table->size(), 0u);
  EXPECT_NE(app->resources("main"), table);  // a fresh table for a new web view of that label
}

TEST_F(AppRun, PostedTasksRunOnTheLoopInOrder) {
  auto app = make();
  std::vector<int> order;
  auto code = app->run([&](App& a) -> Result<void> {
    a.post([&] { order.push_back(1); });
    a.post([&] {
      // The exit is requested from within a task, which itself still finishes; the task queued
      // behind it is dropped.
      order.push_back(2);
      a.exit(0);
    });
    a.post([&] { order.push_back(3); });  // after exit: never runs
    return {};
  });
  ASSERT_TRUE(code.has_value());
  EXPECT_THAT(order, ElementsAre(1, 2));
}

TEST_F(AppRun, CreateWindowRefusesALabelInUse) {
  auto app = make();
  auto code = app->run([&](App& a) -> Result<void> {
    // The window from the configuration already exists when the hook runs, so its label is taken.
    auto again = a.create_window(test::window_definition("main"));
    EXPECT_FALSE(again.has_value());
    if (!again) {
      EXPECT_EQ(again.error().message, "a window with label `main` already exists");
    }
    return {};
  });
  ASSERT_TRUE(code.has_value());
  // The refusal must come without leaving a second window in the backend.
  EXPECT_EQ(backend->windows().size(), 1u);
}

TEST_F(AppFixture, CleanupBeforeExitRemovesTrayReleasesHandlesAndHidesWindows) {
  auto app = make();
  // Runs the setup without the loop. It puts up the tray icon but creates no configured windows,
  // since creating "main" right after it succeeds.
  ASSERT_TRUE(app->setup().has_value());
  ASSERT_TRUE(backend->tray_icon_present());
  auto created = app->create_window(test::window_definition("main"));
  ASSERT_TRUE(created.has_value());
  auto other = app->create_window(test::window_definition("other"));
  ASSERT_TRUE(other.has_value());
  // Each label has its own table; both are filled so that the cleanup has to reach every window,
  // not just the first.
  auto main_table = app->resources("main");
  auto other_table = app->resources("other");
  main_table->add(std::make_shared<int>(1));
  main_table->add(std::make_shared<int>(2));
  other_table->add(std::make_shared<std::string>("x"));

  app->cleanup_before_exit();

  EXPECT_FALSE(backend->tray_icon_present());
  EXPECT_EQ(main_table->size(), 0u);
  EXPECT_EQ(other_table->size(), 0u);
  for (const char* label : {"main", "other"}) {
    // The windows are still found in the backend after the cleanup, which is what allows their
    // flags to be read.
    auto window = backend->window(label);
    EXPECT_FALSE(window->flags().visible) << label;
    EXPECT_FALSE(window->destroyed()) << label;  // hidden, not closed: no exit path starts
  }
  EXPECT_FALSE(backend->quit_requested());
  // Removing the tray icon is the backend's last recorded operation, so no quit or other backend
  // step follows it.
  EXPECT_EQ(backend->operations().back(), "remove_tray_icon");
}

}  // namespace
}  // namespace fenmar::host
