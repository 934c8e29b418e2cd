// The guard as the program's front takes it (no host, no display), its hand-over to the rest
// of the program in the same process, and a first instance serving the messages of later ones.
#include "platform/instance_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <atomic>
#include <functional>

#include "links/handoff_payload.h"
#include "log_capture.h"
#include "platform/instance.h"

namespace fenmar::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr std::string_view kId = "com.fenmar.test";

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

class InstanceGuardTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("fenmar-guard-" + std::to_string(random()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  InstancePaths paths() const { return instance_paths(dir_, kId); }
  InstanceGuardOptions in(fs::path folder, std::chrono::milliseconds timeout = kHandoffTimeout) const {
    return {.handoff_timeout = timeout, .folder = [folder]() -> Result<fs::path> { return folder; }};
  }
  // A launch with these arguments, as the program builds its message.
  InstanceGuard launch(const fs::path& folder, const Args& args,
                       std::chrono::milliseconds timeout = kHandoffTimeout) const {
    const auto payload = links::build_handoff_payload(fs::current_path().native(), args);
    return take_instance_guard(kId, links::kHandoffKind, payload, in(folder, timeout));
  }
  // Whether a launch of another process could take the lock now (and let it go again).
  bool lock_is_free() const {
    auto other = InstanceLock::open(paths().lock);
    return other && other->try_lock() == true;
  }

  fs::path dir_;
};

TEST_F(InstanceGuardTest, FirstLaunchHoldsTheLockAcrossTheHandOver) {
  auto guard = launch(dir_, {"fenmar-desktop"});
  ASSERT_EQ(guard.role, InstanceGuard::Role::First);
  auto* objects = dynamic_cast<LockedInstance*>(guard.hold.get());
  ASSERT_TRUE(objects && objects->lock().locked());
  EXPECT_EQ(objects->paths().lock, paths().lock);
  EXPECT_FALSE(lock_is_free());
  // The hand-off socket listens from the start.
  ASSERT_TRUE(objects->listener() && objects->listener()->listening());
  EXPECT_TRUE(fs::is_socket(paths().socket));

  const auto handed = hand_over_instance(*guard.hold);
  ASSERT_GE(handed.lock_fd, 0);
  ASSERT_NE(handed.listener, kNoNativeHandle);
  EXPECT_EQ(hand_over_instance(*guard.hold).lock_fd, -1);  // nothing left to hand
  guard.hold.reset();  // the old owner ends: the lock must stay taken, the socket must stay
  EXPECT_FALSE(lock_is_free());
  EXPECT_TRUE(fs::is_socket(paths().socket));

  auto adopted = adopt_instance_guard(handed.lock_fd, handed.listener, dir_, kId);
  ASSERT_TRUE(adopted) << adopted.error().message;
  EXPECT_EQ(adopted->role, InstanceGuard::Role::First);
  auto* taken = dynamic_cast<LockedInstance*>(adopted->hold.get());
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->paths().socket, paths().socket);
  ASSERT_TRUE(taken->listener() && taken->listener()->listening());
  EXPECT_FALSE(lock_is_free());
  adopted->hold->release();
  EXPECT_FALSE(fs::exists(paths().socket));
  EXPECT_FALSE(fs::exists(paths().lock));
  EXPECT_TRUE(lock_is_free());
}

TEST_F(InstanceGuardTest, AdoptionRefusesAnythingButTheHeldLock) {
  auto holder = InstanceLock::open(paths().lock);
  ASSERT_TRUE(holder && holder->try_lock() == true);
  std::ofstream(dir_ / "other") << "x";

  struct Case {
    const char* name;
    int fd;
    Result<fs::path> runtime_dir;
    std::string error;
  };
  const Case cases[] = {
      {"no descriptor", -1, dir_, "the handed-over lock is not an open file"},
      {"another file", ::open((dir_ / "other").c_str(), O_RDONLY | O_CLOEXEC), dir_,
       "the handed-over lock is not " + paths().lock.native()},
      {"the lock file, locked by someone else", ::open(paths().lock.c_str(), O_RDWR | O_CLOEXEC), dir_,
       "the handed-over lock is held by another instance"},
      {"no runtime folder", ::open(paths().lock.c_str(), O_RDWR | O_CLOEXEC),
       std::unexpected(Error{"no runtime folder"}), "no runtime folder"},
  };
  for (const auto& c : cases) {
    auto adopted = adopt_instance_guard(c.fd, kNoNativeHandle, c.runtime_dir, kId);
    ASSERT_FALSE(adopted) << c.name;
    EXPECT_EQ(adopted.error().message, c.error) << c.name;
    if (c.fd >= 0) {
      EXPECT_FALSE(is_open(c.fd)) << c.name << ": the descriptor was taken and closed";
    }
  }
  EXPECT_TRUE(holder->locked());
  EXPECT_FALSE(lock_is_free());
}

// A later launch that comes before the first instance serves waits in the socket's backlog;
// once served, its message reaches the main loop (through the post it was given) and the later
// launch ends when it is done there.
TEST_F(InstanceGuardTest, LaterLaunchHandsItsCommandLineToTheServingInstance) {
  // Whatever the length of the runtime folder's path (a socket address holds 107 bytes).
  for (size_t length : {size_t{0}, size_t{150}}) {
    fs::path runtime = dir_;
    if (length > 0) {
      runtime /= std::string(length - dir_.native().size() - 1, 'r');
      fs::create_directories(runtime);
    }
    ASSERT_EQ(runtime.native().size(), length > 0 ? length : dir_.native().size());
    auto first = launch(runtime, {"fenmar-desktop"});
    ASSERT_EQ(first.role, InstanceGuard::Role::First) << length;
    ASSERT_TRUE(first.hold) << length;

    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    std::vector<HandoffMessage> received;
    const Args args{"/usr/bin/fenmar-desktop", "fenmar://open/chat/42"};
    std::optional<InstanceGuard> second;
    std::atomic<bool> second_done{false};
    std::thread later([&] {
      second = launch(runtime, args, 10s);
      second_done = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(second_done) << "the later launch did not wait for the instance";
    first.hold->serve(
        [&](std::function<void()> task) {
          std::lock_guard lock(mutex);
          posted.push_back(std::move(task));
        },
        [&](HandoffMessage message, HandoffDone done) {
          received.push_back(std::move(message));
          done();
        });
    // The "main loop": runs what was posted until the later launch has ended.
    for (int i = 0; i < 1000 && !second_done; ++i) {
      std::vector<std::function<void()>> tasks;
      {
        std::lock_guard lock(mutex);
        tasks.swap(posted);
      }
      for (auto& task : tasks) task();
      std::this_thread::sleep_for(10ms);
    }
    later.join();
    EXPECT_EQ(second->role, InstanceGuard::Role::HandedOff) << length;
    EXPECT_FALSE(second->hold);

    ASSERT_EQ(received.size(), 1u) << length;
    auto handoff = links::decode_handoff(received[0].kind, received[0].declared_length, received[0].bytes);
    ASSERT_TRUE(handoff);
    EXPECT_EQ(handoff->args, args);
    EXPECT_EQ(handoff->working_directory, fs::current_path().native());
  }
}

TEST_F(InstanceGuardTest, WithoutAGuardTheLaunchRunsIndependently) {
  links::testing::LogCapture log;
  auto first = launch(dir_, {"fenmar-desktop"});
  ASSERT_EQ(first.role, InstanceGuard::Role::First);
  auto* objects = dynamic_cast<LockedInstance*>(first.hold.get());
  ASSERT_TRUE(objects && objects->listener());
  objects->listener()->close();
  // Lock held, nobody listening.
  auto second = launch(dir_, {"fenmar-desktop"}, 200ms);
  EXPECT_EQ(second.role, InstanceGuard::Role::Independent);
  EXPECT_FALSE(second.hold);
  // No runtime folder at all.
  InstanceGuardOptions nowhere{.folder = []() -> Result<fs::path> { return fail("no runtime folder"); }};
  auto none = take_instance_guard(kId, links::kHandoffKind, {}, nowhere);
  EXPECT_EQ(none.role, InstanceGuard::Role::Independent);
  EXPECT_FALSE(none.hold);
  EXPECT_EQ(log.records(), (std::vector<links::testing::CapturedRecord>{
                               {log::Level::Warn, "fenmar_desktop_lib",
                                "single instance guard unavailable: no runtime folder"}}));
}

}  // namespace
}  // namespace fenmar::platform
