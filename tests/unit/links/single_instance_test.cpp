// The guard and the hand-off between two applications in one process: the first listens on a
// temporary runtime folder, the second (on a thread of its own, since it waits for the answer)
// finds it and hands over, and the first handles the hand-off on its loop.
#include "links/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "links/handoff_payload.h"
#include "links_app.h"
#include "platform/instance.h"
#include "log_capture.h"

namespace fenmar::links {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::build_app;
using testing::CapturedRecord;
using testing::LinksApp;
using testing::LogCapture;
using Args = std::vector<std::string>;

// What a second instance looked like when it ended.
struct Ending {
  std::atomic<bool> ended{false};
  bool deep_link_set_up = true;
  size_t windows = 99;
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("fenmar-si-" + std::to_string(random()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  SingleInstanceOptions options(Ending* ending = nullptr) {
    SingleInstanceOptions o;
    o.guard = in_dir();
    o.end_second_instance = [ending](host::App& app) {
      if (!ending) return;
      ending->deep_link_set_up = app.state<DeepLinkState>() != nullptr;
      ending->windows = app.windows().size();
      app.cleanup_before_exit();
      ending->ended = true;
    };
    return o;
  }

  Result<LinksApp> first(HandoffCallback callback = program_handoff_callback(), bool start = true) {
    auto built = build_app({single_instance_facility(std::move(callback), options()), deep_link_facility()},
                           {"fenmar-desktop"});
    if (built && start) {
      if (auto started = built->start(); !started) return std::unexpected(started.error());
    }
    return built;
  }

  // Launches a second instance and runs the first one's loop until the second has ended.
  struct SecondLaunch {
    bool built = false;
    std::vector<std::string> backend_operations;
    bool ended = false;
    bool deep_link_set_up = true;
    size_t windows = 99;
  };
  SecondLaunch launch_second(LinksApp& running, Args args) {
    Ending ending;
    SecondLaunch result;
    std::atomic<bool> done{false};
    std::thread second([&] {
      auto built = build_app({single_instance_facility(program_handoff_callback(), options(&ending)),
                              deep_link_facility()},
                             args);
      result.built = built.has_value();
      if (built) result.backend_operations = built->backend->operations();
      done = true;
    });
    for (int i = 0; i < 10000 && !done; ++i) {
      running.backend->run_pending();
      std::this_thread::sleep_for(1ms);
    }
    second.join();
    running.backend->run_pending();
    result.ended = ending.ended;
    result.deep_link_set_up = ending.deep_link_set_up;
    result.windows = ending.windows;
    return result;
  }

  platform::InstancePaths paths() const { return platform::instance_paths(dir_, "com.fenmar.test"); }
  platform::InstanceGuardOptions in_dir(std::chrono::milliseconds timeout = platform::kHandoffTimeout) const {
    return {.handoff_timeout = timeout, .folder = [dir = dir_]() -> Result<fs::path> { return dir; }};
  }
  platform::LockedInstance* locked(host::App& app) const {
    const auto state = app.state<SingleInstanceState>();
    return state ? dynamic_cast<platform::LockedInstance*>(state->hold.get()) : nullptr;
  }

  fs::path dir_;
};

TEST(InstancePaths, DerivedFromTheIdentifier) {
  const auto p = platform::instance_paths("/run/user/1000", "com.fenmar.desktop");
  EXPECT_EQ(p.lock, "/run/user/1000/com.fenmar.desktop-sim.lock");
  EXPECT_EQ(p.socket, "/run/user/1000/com.fenmar.desktop-sic.sock");
}

TEST_F(SingleInstance, FirstInstanceHoldsTheLockAndListens) {
  auto running = first();
  ASSERT_TRUE(running) << running.error().message;
  const auto state = running->app->state<SingleInstanceState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->role, SingleInstanceState::Role::First);
  EXPECT_TRUE(fs::is_socket(paths().socket));
  auto other = platform::InstanceLock::open(paths().lock);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->try_lock(), false);
}

TEST_F(SingleInstance, SecondInstanceHandsOverAndEndsBeforeAnythingElse) {
  LogCapture log;
  auto running = first();
  ASSERT_TRUE(running);
  const auto second = launch_second(*running, {"fenmar-desktop", "fenmar://open/chat/42?tab=files#top"});
  EXPECT_TRUE(second.ended);
  EXPECT_FALSE(second.deep_link_set_up);
  EXPECT_EQ(second.windows, 0u);
  // The tray icon exists by then and is discarded by the pre-exit clean-up.
  EXPECT_EQ(second.backend_operations, (Args{"create_tray_icon", "remove_tray_icon"}));

  const auto main = running->main();
  EXPECT_EQ(running->navigations(), (Args{"https://app.fenmar.test/chat/42?tab=files",
                                       "https://app.fenmar.test/chat/42?tab=files"}));
  EXPECT_EQ(main->operations(), (Args{"navigate(https://app.fenmar.test/chat/42?tab=files)", "show", "set_focus",
                                      "navigate(https://app.fenmar.test/chat/42?tab=files)"}));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1], (CapturedRecord{log::Level::Info, std::string(kLogTarget),
                                        "second instance launched with args=[\"fenmar-desktop\", "
                                        "\"fenmar://open/chat/42?tab=files#top\"]"}));
}

struct HandoffCase {
  const char* name;
  Args args;
  Args navigations;
};

class SecondLaunchTable : public SingleInstance, public ::testing::WithParamInterface<HandoffCase> {};

TEST_P(SecondLaunchTable, NavigatesAsManyTimesAsTheRulesSay) {
  auto running = first();
  ASSERT_TRUE(running);
  const auto second = launch_second(*running, GetParam().args);
  EXPECT_TRUE(second.ended);
  const auto main = running->main();
  EXPECT_EQ(running->navigations(), GetParam().navigations);
  // Shown and focused in every case.
  const auto ops = main->operations();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "show"), ops.end());
  EXPECT_NE(std::find(ops.begin(), ops.end(), "set_focus"), ops.end());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecondLaunchTable,
    ::testing::Values(
        HandoffCase{"SoleLowerCaseLinkTwice", {"fd", "fenmar://x/y"},
                    {"https://app.fenmar.test/y", "https://app.fenmar.test/y"}},
        HandoffCase{"LinkAfterASwitchOnce", {"fd", "--switch", "fenmar://x/y"}, {"https://app.fenmar.test/y"}},
        HandoffCase{"UpperCaseSchemeOnce", {"fd", "FENMAR://x/y"}, {"https://app.fenmar.test/y"}},
        HandoffCase{"BarCutsTheLink", {"fd", "fenmar://x/a|b?c"}, {"https://app.fenmar.test/a"}},
        HandoffCase{"FirstLinkOnly", {"fd", "fenmar://x/1", "fenmar://x/2"}, {"https://app.fenmar.test/1"}},
        HandoffCase{"ForeignSchemeNothing", {"fd", "https://app.fenmar.test/x"}, {}},
        HandoffCase{"OffOriginNothing", {"fd", "fenmar:@evil.example"}, {}},
        HandoffCase{"NoArgumentsNothing", {"fd"}, {}}),
    [](const ::testing::TestParamInfo<HandoffCase>& info) { return std::string(info.param.name); });

TEST_F(SingleInstance, ReceiverGivesTheCallbackDirectoryAndArguments) {
  std::vector<std::pair<Args, std::string>> calls;
  auto running = first([&](host::App&, const Args& args, const std::string& cwd) { calls.emplace_back(args, cwd); });
  ASSERT_TRUE(running);

  auto send = [&](uint64_t kind, std::string_view payload) {
    std::atomic<bool> done{false};
    Result<void> sent;
    std::thread sender([&] {
      auto client = platform::HandoffClient::connect(paths().socket, 5s);
      sent = client ? client->send(kind, std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()), 10s)
                    : Result<void>(std::unexpected(client.error()));
      done = true;
    });
    for (int i = 0; i < 10000 && !done; ++i) {
      running->backend->run_pending();
      std::this_thread::sleep_for(1ms);
    }
    sender.join();
    return sent;
  };
  EXPECT_TRUE(send(kHandoffKind, std::string_view("/work/dir|fd|a\xFF|b\0tail", 23)));
  EXPECT_TRUE(send(9, "/x|ignored"));  // another kind: answered, not handled
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].second, "/work/dir");
  EXPECT_EQ(calls[0].first, (Args{"fd", "a\xEF\xBF\xBD", "b"}));
}

TEST_F(SingleInstance, HandOffsBeforeMainExistsWaitAndFollowTheStartLinkInOrder) {
  auto running = build_app({single_instance_facility(program_handoff_callback(), options()), deep_link_facility()},
                           {"fenmar-desktop", "fenmar://x/start?from=launch"});
  ASSERT_TRUE(running);
  const auto state = running->app->state<SingleInstanceState>();
  ASSERT_TRUE(state);
  // Two later launches, one after the other, while `main` does not exist yet: both wait.
  std::vector<std::unique_ptr<Ending>> endings;
  std::vector<std::thread> later;
  std::atomic<int> done{0};
  for (const Args& args : {Args{"fd", "fenmar://x/one"}, Args{"fd", "--switch", "fenmar://x/two"}}) {
    endings.push_back(std::make_unique<Ending>());
    later.emplace_back([&, args, ending = endings.back().get()] {
      (void)build_app({single_instance_facility(program_handoff_callback(), options(ending)), deep_link_facility()},
                      args);
      ++done;
    });
    const size_t expected = later.size();
    for (int i = 0; i < 10000 && state->held.size() < expected; ++i) {
      running->backend->run_pending();
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(state->held.size(), expected);
  }
  EXPECT_EQ(done, 0);  // nobody was answered yet
  EXPECT_EQ(running->app->state<DeepLinkState>()->current(), Args{"fenmar://x/start?from=launch"});

  // `main` appears: the start link, then the hand-offs in the order they came.
  ASSERT_TRUE(running->start());
  for (int i = 0; i < 10000 && done < 2; ++i) {
    running->backend->run_pending();
    std::this_thread::sleep_for(1ms);
  }
  for (auto& thread : later) thread.join();
  EXPECT_TRUE(endings[0]->ended && endings[1]->ended);
  EXPECT_TRUE(state->held.empty());
  EXPECT_EQ(running->navigations(),
            (Args{"https://app.fenmar.test/start?from=launch", "https://app.fenmar.test/one",
                  "https://app.fenmar.test/one", "https://app.fenmar.test/two"}));

  // From then on a hand-off is handled at once.
  const auto next = launch_second(*running, {"fd", "--switch", "fenmar://x/three"});
  EXPECT_TRUE(next.ended);
  EXPECT_EQ(running->navigations().back(), "https://app.fenmar.test/three");
}

TEST_F(SingleInstance, TheStartLinkIsRoutedAsAHandedOffLinkIs) {
  struct Case {
    Args args;
    Args navigations;
  };
  const Case cases[] = {
      {{"fd", "fenmar://open/chat/42?tab=files#top"}, {"https://app.fenmar.test/chat/42?tab=files"}},
      {{"fd", "FENMAR://x/upper"}, {"https://app.fenmar.test/upper"}},
      {{"fd", "fenmar:@evil.example"}, {}},                        // off the origin: refused
      {{"fd", "https://app.fenmar.test/x"}, {}},                  // not one of our links
      {{"fd", "--switch", "fenmar://x/not-sole"}, {}},            // only a sole link is taken
      {{"fd"}, {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto running = build_app({single_instance_facility(program_handoff_callback(), options()), deep_link_facility()},
                             c.args);
    ASSERT_TRUE(running);
    ASSERT_TRUE(running->start());
    EXPECT_EQ(running->navigations(), c.navigations) << c.args.back();
    // Still the current deep link for a page that asks.
    if (!c.navigations.empty()) EXPECT_TRUE(running->app->state<DeepLinkState>()->current()) << c.args.back();
    running->app->facility(kSingleInstanceFacility)->on_exit(*running->app);
  }
}

TEST_F(SingleInstance, LockHeldButNobodyAnsweringStartsIndependently) {
  auto holder = platform::InstanceLock::open(paths().lock);
  ASSERT_TRUE(holder);
  ASSERT_EQ(holder->try_lock(), true);
  Ending ending;
  auto built = build_app({single_instance_facility(program_handoff_callback(), options(&ending)),
                          deep_link_facility()},
                         {"fd", "fenmar://x/y"});
  ASSERT_TRUE(built);
  EXPECT_FALSE(ending.ended);
  EXPECT_FALSE(built->app->state<SingleInstanceState>());
  EXPECT_FALSE(fs::exists(paths().socket));
  // It runs on as a normal instance: the deep-link facility was set up after the guard.
  EXPECT_EQ(built->app->state<DeepLinkState>()->current(), Args{"fenmar://x/y"});
}

TEST_F(SingleInstance, AGuardTakenByTheFrontListensWithTheFrontsLock) {
  auto o = options();
  o.prepared = std::make_shared<InstanceGuard>(take_instance_guard("com.fenmar.test", {"fenmar-desktop"}, in_dir()));
  ASSERT_EQ(o.prepared->role, InstanceGuard::Role::First);
  // The facility must not look for the folder again.
  o.guard.folder = []() -> Result<fs::path> { return fail("asked for the runtime folder"); };
  auto built = build_app({single_instance_facility(program_handoff_callback(), o), deep_link_facility()},
                         {"fenmar-desktop"});
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->start());
  auto* held = locked(*built->app);
  ASSERT_TRUE(held && held->lock().locked());
  EXPECT_TRUE(fs::is_socket(paths().socket));

  const auto second = launch_second(*built, {"fenmar-desktop", "fenmar://open/x"});
  EXPECT_TRUE(second.ended);
  EXPECT_EQ(built->navigations(), (Args{"https://app.fenmar.test/x", "https://app.fenmar.test/x"}));
}

TEST_F(SingleInstance, AGuardTheFrontFoundElsewhereIsNotTakenAgain) {
  for (auto role : {InstanceGuard::Role::HandedOff, InstanceGuard::Role::Independent}) {
    Ending ending;
    auto o = options(&ending);
    o.prepared = std::make_shared<InstanceGuard>(InstanceGuard{role, nullptr});
    auto built = build_app({single_instance_facility(program_handoff_callback(), o), deep_link_facility()},
                           {"fd", "fenmar://x/y"});
    ASSERT_TRUE(built);
    const bool handed_off = role == InstanceGuard::Role::HandedOff;
    EXPECT_EQ(ending.ended, handed_off);
    EXPECT_EQ(ending.deep_link_set_up, !handed_off);  // ended before the next facility's setup
    EXPECT_FALSE(built->app->state<SingleInstanceState>());
    EXPECT_FALSE(fs::exists(paths().lock));
    EXPECT_FALSE(fs::exists(paths().socket));
  }
}

TEST_F(SingleInstance, NoRuntimeFolderMeansNoGuard) {
  LogCapture log;
  auto options = this->options();
  options.guard.folder = []() -> Result<fs::path> { return fail("no runtime folder"); };
  auto built = build_app({single_instance_facility(program_handoff_callback(), options)}, {"fd"});
  ASSERT_TRUE(built);
  EXPECT_FALSE(built->app->state<SingleInstanceState>());
  EXPECT_EQ(log.records(), (std::vector<CapturedRecord>{{log::Level::Warn, std::string(kLogTarget),
                                                         "single instance guard unavailable: no runtime folder"}}));
}

// The exit event, and an end that bypasses it (an update ends the process and its next start
// must not find the lock held: the process's own end may release it only after that start).
TEST_F(SingleInstance, EveryEndReleasesTheLockAndRemovesTheSocket) {
  const std::pair<const char*, std::function<void(host::App&)>> ends[] = {
      {"exit event", [](host::App& app) { app.facility(kSingleInstanceFacility)->on_exit(app); }},
      {"clean-up before the process ends", [](host::App& app) { app.cleanup_before_exit(); }},
  };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    auto running = first();
    ASSERT_TRUE(running);
    end(*running->app);
    EXPECT_FALSE(fs::exists(paths().socket));
    auto next = platform::InstanceLock::open(paths().lock);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->try_lock(), true);
    next->release();
    // A launch now is the first instance, not one that hands its command line to nobody.
    auto taken = take_instance_guard("com.fenmar.test", {"fenmar-desktop"}, in_dir(1s));
    EXPECT_EQ(taken.role, InstanceGuard::Role::First);
  }
}

TEST_F(SingleInstance, AStaleSocketFromACrashedInstanceIsReplaced) {
  {
    auto crashed = first();
    ASSERT_TRUE(crashed);
    // The lock dies with the process; the socket file stays behind (moved aside here so that
    // the orderly stop of this test's app cannot remove it).
    locked(*crashed->app)->lock().release();
    fs::rename(paths().socket, dir_ / "aside.sock");
  }
  fs::rename(dir_ / "aside.sock", paths().socket);
  ASSERT_TRUE(fs::is_socket(paths().socket));
  auto stale = platform::HandoffClient::connect(paths().socket, 1s);
  ASSERT_FALSE(stale);  // the socket file is there but nobody listens
  auto running = first();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->app->state<SingleInstanceState>()->role, SingleInstanceState::Role::First);
  const auto second = launch_second(*running, {"fd", "fenmar:///settings"});
  EXPECT_TRUE(second.ended);
  EXPECT_EQ(running->navigations().size(), 2u);
}

}  // namespace
}  // namespace fenmar::links
