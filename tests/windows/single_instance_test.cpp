// The single-instance facility on Windows, in one process: the facility's mutex and message
// window on this thread (which pumps its messages, as the main loop does), later launches on
// threads of their own, since a launch's send returns only once the window's thread has handled
// it. Every test has an identifier of its own, so the instance objects are its own.
#include "links/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "links/handoff_payload.h"
#include "links/instance_guard.h"
#include "platform/instance_names.h"
#include "platform/instance_window.h"
#include "../unit/links/links_app.h"

namespace fenmar::links {
namespace {

using namespace std::chrono_literals;
using testing::build_app;
using testing::links_context;
using testing::LinksApp;
using Args = std::vector<std::string>;

std::string unique_identifier() {
  static int counter = 0;
  return "com.fenmar.sitest" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + std::to_string(++counter);
}

class WindowsSingleInstance : public ::testing::Test {
 protected:
  config::Context context() const {
    auto c = links_context();
    c.config.identifier = identifier_;
    return c;
  }

  // What a second instance looked like when it ended.
  struct Ending {
    std::atomic<bool> ended{false};
    bool deep_link_set_up = true;
    size_t windows = 99;
  };

  SingleInstanceOptions options(Ending* ending = nullptr) {
    SingleInstanceOptions o;
    o.end_second_instance = [ending](host::App& app) {
      if (!ending) return;
      ending->deep_link_set_up = app.state<DeepLinkState>() != nullptr;
      ending->windows = app.windows().size();
      app.cleanup_before_exit();
      ending->ended = true;
    };
    return o;
  }

  Result<LinksApp> first(SingleInstanceOptions o) {
    return build_app({single_instance_facility(program_handoff_callback(), std::move(o)), deep_link_facility()},
                     {"fenmar-desktop.exe"}, context());
  }

  // Runs `launch` on a thread of its own while this thread dispatches its window messages.
  void while_pumping(const std::function<void()>& launch) {
    std::atomic<bool> done = false;
    std::thread later([&] {
      launch();
      done = true;
    });
    platform::pump_messages(10s, [&] { return done.load(); });
    later.join();
  }

  LaunchGuard::Role hand_off(const Args& args) {
    LaunchGuard::Role role{};
    while_pumping([&] { role = take_instance_guard(identifier_, args).role; });
    return role;
  }

  std::string identifier_ = unique_identifier();
};

TEST_F(WindowsSingleInstance, FirstInstanceOwnsTheMutexAndTheMessageWindow) {
  auto running = first(options());
  ASSERT_TRUE(running) << running.error().message;
  const auto state = running->app->state<SingleInstanceState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->role, SingleInstanceState::Role::First);
  ASSERT_TRUE(state->hold);
  const auto names = platform::instance_names(identifier_);
  auto probe = platform::InstanceMutex::create(names.mutex);
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->existed());
}

// Hand-offs that come before `main` exists wait for it and are handled in order once the
// program's setup hook runs; later ones are handled while the sender waits.
TEST_F(WindowsSingleInstance, HandOffsAreRoutedToMainBeforeAndAfterItExists) {
  auto running = first(options());
  ASSERT_TRUE(running) << running.error().message;
  EXPECT_EQ(hand_off({"fenmar-desktop.exe", "fenmar://open/chat/1"}), LaunchGuard::Role::HandedOff);
  EXPECT_EQ(running->app->state<SingleInstanceState>()->held.size(), 1u);
  ASSERT_TRUE(running->start());
  EXPECT_TRUE(running->app->state<SingleInstanceState>()->held.empty());
  EXPECT_EQ(running->navigations(), (Args{"https://app.fenmar.test/chat/1", "https://app.fenmar.test/chat/1"}));

  running->main()->clear_operations();
  EXPECT_EQ(hand_off({"fenmar-desktop.exe", "fenmar://open/chat/2?tab=files#x"}), LaunchGuard::Role::HandedOff);
  // The deep-link facility routes the link, then the program's callback shows main and routes it.
  EXPECT_EQ(running->main()->operations(),
            (Args{"navigate(https://app.fenmar.test/chat/2?tab=files)", "show", "set_focus",
                  "navigate(https://app.fenmar.test/chat/2?tab=files)"}));
}

TEST_F(WindowsSingleInstance, MessagesOfAnotherKindAreIgnored) {
  auto running = first(options());
  ASSERT_TRUE(running) << running.error().message;
  ASSERT_TRUE(running->start());
  const auto names = platform::instance_names(identifier_);
  const Args args = {"fenmar-desktop.exe", "fenmar://open/chat/3"};
  const auto payload = build_handoff_payload("C:\\work", args);
  platform::HandoffDelivery delivery{};
  while_pumping([&] { delivery = platform::send_copy_data(names.window_class, names.window_title, 7, payload); });
  EXPECT_EQ(delivery, platform::HandoffDelivery::delivered);
  EXPECT_TRUE(running->navigations().empty());
}

// A second instance built with the facility hands over and ends during its setup, before the
// deep-link facility is set up or any window exists.
TEST_F(WindowsSingleInstance, SecondInstanceHandsOverAndEnds) {
  auto running = first(options());
  ASSERT_TRUE(running) << running.error().message;
  ASSERT_TRUE(running->start());
  Ending ending;
  while_pumping([&] {
    (void)build_app({single_instance_facility(program_handoff_callback(), options(&ending)), deep_link_facility()},
                    {"fenmar-desktop.exe", "fenmar://open/chat/4"}, context());
  });
  EXPECT_TRUE(ending.ended);
  EXPECT_FALSE(ending.deep_link_set_up);
  EXPECT_EQ(ending.windows, 0u);
  EXPECT_EQ(running->navigations(), (Args{"https://app.fenmar.test/chat/4", "https://app.fenmar.test/chat/4"}));
}

// The guard the entry point took is the facility's, with its message window from the start: a
// launch that comes while the rest of the program is still starting (before the facility is set
// up) is handed over, and what it brought is handled once `main` exists. Letting go releases the
// mutex and destroys the window, so the next launch is the first instance again.
TEST_F(WindowsSingleInstance, ThePreparedGuardTakesHandOffsAtOnceAndIsReleasedAtTheEnd) {
  auto taken = take_instance_guard(identifier_, {"fenmar-desktop.exe"});
  ASSERT_EQ(taken.role, LaunchGuard::Role::First);
  EXPECT_EQ(hand_off({"fenmar-desktop.exe", "fenmar://open/chat/early"}), LaunchGuard::Role::HandedOff);
  auto o = options();
  o.prepared = std::make_shared<LaunchGuard>(std::move(taken));
  auto prepared = o.prepared;
  auto running = first(std::move(o));
  ASSERT_TRUE(running) << running.error().message;
  EXPECT_FALSE(prepared->hold);
  const auto state = running->app->state<SingleInstanceState>();
  ASSERT_TRUE(state && state->hold);
  EXPECT_EQ(state->held.size(), 1u);
  // Held, not handled: there is no `main` to route it to yet.
  EXPECT_EQ(running->main(), nullptr);
  ASSERT_TRUE(running->start());
  EXPECT_EQ(running->navigations(),
            (Args{"https://app.fenmar.test/chat/early", "https://app.fenmar.test/chat/early"}));
  EXPECT_EQ(hand_off({"fenmar-desktop.exe"}), LaunchGuard::Role::HandedOff);

  running->app->cleanup_before_exit();
  const auto names = platform::instance_names(identifier_);
  platform::HandoffDelivery delivery{};
  while_pumping([&] { delivery = platform::send_copy_data(names.window_class, names.window_title, kHandoffKind, {}); });
  EXPECT_EQ(delivery, platform::HandoffDelivery::no_receiver);
  auto next = take_instance_guard(identifier_, {"fenmar-desktop.exe"});
  EXPECT_EQ(next.role, LaunchGuard::Role::First);
}

// Mutex there, window not (held by something that is not the program): this one runs on its
// own, with no guard state and no window of its own.
TEST_F(WindowsSingleInstance, WithoutAWindowTheLaunchRunsIndependently) {
  const auto names = platform::instance_names(identifier_);
  auto mutex_only = platform::InstanceMutex::create(names.mutex);
  ASSERT_TRUE(mutex_only && !mutex_only->existed());
  auto running = first(options());
  ASSERT_TRUE(running) << running.error().message;
  EXPECT_EQ(running->app->state<SingleInstanceState>(), nullptr);
  platform::HandoffDelivery delivery{};
  while_pumping([&] { delivery = platform::send_copy_data(names.window_class, names.window_title, kHandoffKind, {}); });
  EXPECT_EQ(delivery, platform::HandoffDelivery::no_receiver);
}

}  // namespace
}  // namespace fenmar::links
