// Program launch with posix_spawn and the executable path from /proc.
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace fenmar::platform {

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return path;
}

namespace {

std::vector<char*> argv_of(const std::string& program, std::span<const std::string> arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Spawns with `prepare` adding file actions; the child never sees our descriptors beyond stdio.
template <class Prepare>
Result<pid_t> spawn(const std::string& program, std::span<const std::string> arguments, bool own_session,
                    Prepare prepare) {
  auto argv = argv_of(program, arguments);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  prepare(actions);
  // Our sockets, locks and files are none of the child's business.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (own_session) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return fail(std::system_category().message(rc));
  return pid;
}

// Reaps the child if it ends while we still run, so it never lingers as a zombie.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

Result<void> spawn_detached(const std::string& program, std::span<const std::string> arguments) {
  auto pid = spawn(program, arguments, true, [](posix_spawn_file_actions_t&) {});
  if (!pid) return std::unexpected(pid.error());
  reap_later(*pid);
  return {};
}

Result<ProgramEnd> run_and_wait(const std::string& program, std::span<const std::string> arguments) {
  constexpr size_t kKept = 4096;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::system_category().message(errno));
  auto pid = spawn(program, arguments, false, [&](posix_spawn_file_actions_t& actions) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  });
  ::close(pipe_fds[1]);
  if (!pid) {
    ::close(pipe_fds[0]);
    return std::unexpected(pid.error());
  }

  ProgramEnd end;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    end.error_output.append(buffer, static_cast<size_t>(got));
    if (end.error_output.size() > 2 * kKept) end.error_output.erase(0, end.error_output.size() - kKept);
  }
  ::close(pipe_fds[0]);
  if (end.error_output.size() > kKept) end.error_output.erase(0, end.error_output.size() - kKept);

  int status = 0;
  while (waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(std::system_category().message(errno));
  }
  if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

Result<void> spawn_after_exit(const std::string& program, std::span<const std::string> arguments) {
  // The waiter is the system shell reading a pipe whose only writing end stays here (closed on
  // exec, so no other child of ours holds it): the read returns when we are gone. The system
  // releases an ending process's files in no set order, so the pipe may close before others
  // do: whatever the program started again must find free is released before this end.
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::system_category().message(errno));
  std::vector<std::string> waiter{"-c", "read -r _; exec \"$0\" \"$@\" </dev/null", program};
  waiter.insert(waiter.end(), arguments.begin(), arguments.end());
  auto pid = spawn("/bin/sh", waiter, true, [&](posix_spawn_file_actions_t& actions) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  });
  ::close(pipe_fds[0]);
  if (!pid) {
    ::close(pipe_fds[1]);
    return std::unexpected(pid.error());
  }
  reap_later(*pid);
  // pipe_fds[1] is left open on purpose: the end of this process closes it.
  return {};
}

}  // namespace fenmar::platform
