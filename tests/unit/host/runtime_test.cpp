#include "host/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace fenmar::host {
namespace {

TEST(Runtime, RunsTasksOffTheCallingThread) {
  Runtime runtime(2);
  std::promise<std::thread::id> where;
  runtime.spawn([&] { where.set_value(std::this_thread::get_id()); });
  EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
}

TEST(Runtime, FinishesQueuedTasksBeforeItStops) {
  std::atomic<int> done{0};
  {
    Runtime runtime(1);
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    runtime.spawn([opened] { opened.wait(); });
    for (int i = 0; i < 50; ++i) runtime.spawn([&] { ++done; });
    gate.set_value();
  }
  EXPECT_EQ(done.load(), 50);
}

TEST(Runtime, TasksRunSideBySide) {
  Runtime runtime(2);
  // Each task waits for the other: this finishes only if two run at once.
  std::promise<void> a, b;
  auto a_seen = a.get_future().share();
  auto b_seen = b.get_future().share();
  std::promise<void> both;
  runtime.spawn([&, b_seen] {
    a.set_value();
    b_seen.wait();
  });
  runtime.spawn([&, a_seen] {
    b.set_value();
    a_seen.wait();
    both.set_value();
  });
  both.get_future().wait();
}

TEST(Runtime, TheLastOwnerMayLetGoFromInsideATask) {
  // A page call can hold the last handle to the app, and with it the runtime: dropping it on a
  // worker must neither abort (a thread joining itself) nor lose the task queued after it.
  std::promise<void> later_ran;
  {
    auto runtime = std::make_shared<Runtime>(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    runtime->spawn([keep = runtime, released]() mutable {
      released.wait();
      keep.reset();  // the last owner lets go here, on the worker
    });
    runtime->spawn([&later_ran] { later_ran.set_value(); });
    runtime.reset();
    release.set_value();
  }
  EXPECT_EQ(later_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace fenmar::host
