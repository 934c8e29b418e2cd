/*
 * Launches a program through posix_spawn, sleeps in poll on a pidfd until the program exits or the
 * deadline passes, then reaps it and turns its status and CPU usage into a TimedRun. The child
 * starts with its standard streams on /dev/null and leads its own process group, which is what a
 * timeout kills. The end time is taken when poll wakes, before the process is reaped.
 */
#include "tools/bench/timed_run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fenmar::bench {
namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Everything a spawn needs, owned for its duration.
class SpawnSetup {
 public:
  explicit SpawnSetup(const TimedRunOptions& options) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions_, options.cwd->c_str());
    // Its own group, so that a timed-out run is killed with whatever it started.
    posix_spawnattr_setpgroup(&attributes_, 0);
    sigset_t none;
    sigemptyset(&none);
    // The child starts with no signal blocked, whatever mask the calling thread has; an inherited
    // mask would survive the exec.
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    // The pointers borrow from options.argv, so the options must outlive the spawn.
    for (const auto& arg : options.argv) argv_.push_back(const_cast<char*>(arg.c_str()));
    argv_.push_back(nullptr);
    for (const auto& [name, value] : options.env) env_strings_.push_back(name + "=" + value);
    // Filled only once env_strings_ is complete: a reallocation while it grew would leave earlier
    // pointers dangling.
    for (auto& entry : env_strings_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  pid_t spawn() {
    pid_t pid = -1;
    int error = argv_[0] && std::strchr(argv_[0], '/')
                    ? posix_spawn(&pid, argv_[0], &actions_, &attributes_, argv_.data(), envp_.data())
                    : posix_spawnp(&pid, argv_[0], &actions_, &attributes_, argv_.data(), envp_.data());
    if (error != 0) throw std::runtime_error(std::string("cannot start ") + argv_[0] + ": " + std::strerror(error));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  std::vector<char*> argv_;
  std::vector<std::string> env_strings_;
  std::vector<char*> envp_;
};

}  // namespace

TimedRun timed_run(const TimedRunOptions& options) {
  if (options.argv.empty()) throw std::runtime_error("timed_run: empty argv");
  SpawnSetup setup(options);
  TimedRun run;
  run.started = Clock::now();
  const pid_t pid = setup.spawn();
  const int pidfd = pidfd_open(pid);
  if (pidfd < 0) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error(std::string("pidfd_open: ") + std::strerror(errno));
  }
  const auto deadline = run.started + options.timeout;
  bool exited = false;
  while (!exited) {
    // Recomputed on each pass, so that an interrupted poll does not start the timeout afresh. Less
    // than a whole millisecond left rounds down to 0 and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd entry{pidfd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    exited = ready > 0;
  }
  run.ended = Clock::now();
  ::close(pidfd);
  if (!exited) {
    run.timed_out = true;
    ::kill(-pid, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would add up the earlier runs
  // as well.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
  run.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  // A timed-out run keeps -1 even if the program managed to exit just before the kill.
  if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace fenmar::bench
