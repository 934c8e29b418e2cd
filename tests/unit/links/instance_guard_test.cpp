// The guard as the program's front takes it (no host, no display) and its hand-over to the rest
// of the program in the same process.
#include "links/instance_guard.h"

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

#include "links/handoff_payload.h"

namespace fenmar::links {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr std::string_view kId = "com.fenmar.test";

// fcntl fails on a closed descriptor. Ask right after the call under test, because the system
// reuses descriptor numbers.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Every test gets a runtime folder with a random name, so its lock and socket do not meet those of
// a real instance or of a test running in parallel.
class InstanceGuardTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("fenmar-guard-" + std::to_string(random()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  InstancePaths paths() const { return instance_paths(dir_, kId); }
  // Whether a launch of another process could take the lock now (and let it go again).
  bool lock_is_free() const {
    // The probe opens the file anew and so competes like another process. Its own lock ends with
    // the local object on return. Comparing with true makes an error count as "not free" as well.
    auto other = platform::InstanceLock::open(paths().lock);
    return other && other->try_lock() == true;
  }

  fs::path dir_;
};

TEST_F(InstanceGuardTest, FirstLaunchHoldsTheLockAcrossTheHandOver) {
  auto guard = take_instance_guard(dir_, kId, {"fenmar-desktop"});
  ASSERT_EQ(guard.role, InstanceGuard::Role::First);
  ASSERT_TRUE(guard.lock && guard.lock->locked());
  ASSERT_TRUE(guard.paths);
  EXPECT_EQ(guard.paths->lock, paths().lock);
  EXPECT_FALSE(lock_is_free());
  // The hand-off socket listens from the start.
  ASSERT_TRUE(guard.listener && guard.listener->listening());
  EXPECT_TRUE(fs::is_socket(paths().socket));

  // From here until the adoption, the bare number is what keeps the lock; the guard's object no
  // longer owns it.
  const int fd = guard.lock->hand_over();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(guard.lock->hand_over(), -1);  // nothing left to hand
  const auto listener = guard.listener->hand_over();
  ASSERT_NE(listener, platform::kNoNativeHandle);
  guard.lock.reset();  // the old owner ends: the lock must stay taken, the socket must stay
  guard.listener.reset();
  EXPECT_FALSE(lock_is_free());
  EXPECT_TRUE(fs::is_socket(paths().socket));

  // Stands for the second half of the program, which gets two raw handles and the folder and
  // rebuilds the same guard from them.
  auto adopted = adopt_instance_guard(fd, listener, dir_, kId);
  ASSERT_TRUE(adopted) << adopted.error().message;
  EXPECT_EQ(adopted->role, InstanceGuard::Role::First);
  EXPECT_EQ(adopted->paths->socket, paths().socket);
  ASSERT_TRUE(adopted->listener && adopted->listener->listening());
  EXPECT_FALSE(lock_is_free());
  // The cleanup duty moved with the handles: closing the adopted listener removes the socket file,
  // and releasing the adopted lock removes the lock file, which the old owner's end did not do.
  adopted->listener->close();
  EXPECT_FALSE(fs::exists(paths().socket));
  adopted->lock->release();
  EXPECT_FALSE(fs::exists(paths().lock));
  EXPECT_TRUE(lock_is_free());
}

// The holder's lock belongs to its own open file description. A descriptor opened separately on
// the same file therefore conflicts with it, even inside one process.
TEST_F(InstanceGuardTest, AdoptionRefusesAnythingButTheHeldLock) {
  auto holder = platform::InstanceLock::open(paths().lock);
  ASSERT_TRUE(holder && holder->try_lock() == true);
  std::ofstream(dir_ / "other") << "x";

  struct Case {
    const char* name;
    int fd;
    // A failed lookup of the runtime folder is passed in as it is, and its message must come back
    // unchanged.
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
    auto adopted = adopt_instance_guard(c.fd, platform::kNoNativeHandle, c.runtime_dir, kId);
    ASSERT_FALSE(adopted) << c.name;
    EXPECT_EQ(adopted.error().message, c.error) << c.name;
    if (c.fd >= 0) {
      // Adoption owns the descriptor from the call on, in failure too. A caller that closed it
      // again could hit an unrelated file with the same number.
      EXPECT_FALSE(is_open(c.fd)) << c.name << ": the descriptor was taken and closed";
    }
  }
  // Closing the refused descriptors must not disturb the real holder.
  EXPECT_TRUE(holder->locked());
  EXPECT_FALSE(lock_is_free());
}

TEST_F(InstanceGuardTest, LaterLaunchHandsItsCommandLineToTheListener) {
  // Whatever the length of the runtime folder's path (a socket address holds 107 bytes).
  for (size_t length : {size_t{0}, size_t{150}}) {
    fs::path runtime = dir_;
    if (length > 0) {
      // The 1 is for the slash: with a dir_ of 40 characters, 109 letters give 40 + 1 + 109 = 150.
      // dir_ has to be shorter than that, or the unsigned subtraction wraps around.
      runtime /= std::string(length - dir_.native().size() - 1, 'r');
      fs::create_directories(runtime);
    }
    ASSERT_EQ(runtime.native().size(), length > 0 ? length : dir_.native().size());
    auto first = take_instance_guard(runtime, kId, {"fenmar-desktop"});
    ASSERT_EQ(first.role, InstanceGuard::Role::First) << length;
    ASSERT_TRUE(first.listener) << length;

    std::mutex mutex;
    std::vector<platform::HandoffMessage> received;
    // The running instance reads from the socket its guard opened; a later launch that came
    // before it did waits in the socket's backlog.
    const Args args{"/usr/bin/fenmar-desktop", "fenmar://open/chat/42"};
    std::optional<InstanceGuard> second;
    // The call blocks until the running instance acknowledges, and the server starts further down
    // on this thread, so the later launch needs a thread of its own.
    std::thread later([&] { second = take_instance_guard(runtime, kId, args, 10s); });
    // Gives the later launch time to connect and send before anything reads. Should it be slower,
    // the test still passes but does not exercise the backlog.
    std::this_thread::sleep_for(100ms);
    auto server = platform::HandoffServer::start(
        std::move(*first.listener), [&](platform::HandoffMessage message, std::shared_ptr<platform::HandoffReply> reply) {
          std::lock_guard lock(mutex);
          received.push_back(std::move(message));
          reply->acknowledge();
        });
    ASSERT_TRUE(server) << server.error().message;
    // second is written by the other thread, so it may be read only after the join.
    later.join();
    EXPECT_EQ(second->role, InstanceGuard::Role::HandedOff) << length;
    EXPECT_FALSE(second->lock);

    std::lock_guard lock(mutex);  // acknowledged before take_instance_guard returned
    ASSERT_EQ(received.size(), 1u) << length;
    auto handoff = decode_handoff(received[0].kind, received[0].declared_length, received[0].bytes);
    ASSERT_TRUE(handoff);
    EXPECT_EQ(handoff->args, args);
    // The sender adds its working directory itself; it is not part of the arguments passed in.
    EXPECT_EQ(handoff->working_directory, fs::current_path().native());
  }
}

TEST_F(InstanceGuardTest, WithoutAGuardTheLaunchRunsIndependently) {
  auto first = take_instance_guard(dir_, kId, {"fenmar-desktop"});
  ASSERT_EQ(first.role, InstanceGuard::Role::First);
  // Leaves the lock held but closes the socket, as if the first instance could not be reached. The
  // later launch then gets neither the lock nor an acknowledgement and has to run on its own, not
  // fail.
  first.listener.reset();
  // Lock held, nobody listening.
  auto second = take_instance_guard(dir_, kId, {"fenmar-desktop"}, 200ms);
  EXPECT_EQ(second.role, InstanceGuard::Role::Independent);
  EXPECT_FALSE(second.lock);
  // No runtime folder at all.
  auto none = take_instance_guard(std::unexpected(Error{"no runtime folder"}), kId, {"fenmar-desktop"});
  EXPECT_EQ(none.role, InstanceGuard::Role::Independent);
  // Without a runtime folder there is no place for lock or socket, so no paths are reported.
  EXPECT_FALSE(none.paths);
}

}  // namespace
}  // namespace fenmar::links
