/*
 * Starts programs with fork and exec, each in a process group of its own, and ends and reaps them.
 * ChildProcess owns one child: poll() is where it is reaped and its status stored, wait() repeats
 * poll() until a deadline, and kill() signals the whole group. The destructor and move assignment
 * go through release(), which kills. run_command() builds on this for commands that run to their
 * end, collecting their output through files in a temporary folder.
 */
#include "tests/e2e/harness/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/e2e/harness/temp_dir.h"

extern char** environ;

namespace fenmar::e2e {

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.exited()) return out << "exit code " << status.code;
  return out << "signal " << status.signal << " (" << strsignal(status.signal) << ")";
}

namespace {

// An exit with code 3 becomes {3, 0}; death by SIGKILL becomes {-1, 9}.
ExitStatus decode(int raw) {
  if (WIFEXITED(raw)) return ExitStatus{WEXITSTATUS(raw), 0};
  if (WIFSIGNALED(raw)) return ExitStatus{-1, WTERMSIG(raw)};
  return ExitStatus{-1, 0};
}

int open_output(const std::optional<std::filesystem::path>& path) {
  std::string name = path ? path->string() : "/dev/null";
  // O_CLOEXEC keeps these descriptors out of other children; the copies dup2 makes as 1 and 2 do
  // not carry the flag and survive exec.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + name + ": " + std::strerror(errno));
  return fd;
}

std::string find_in_path(const std::string& program, const Environment& env) {
  if (program.find('/') != std::string::npos) return program;
  // The search uses the child's PATH, not the test program's. An empty entry means the current
  // folder. When nothing matches, the bare name is returned, exec fails and the child exits with
  // 127.
  auto it = env.find("PATH");
  std::string path = it != env.end() ? it->second : "/usr/local/bin:/usr/bin:/bin";
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return program;
}

}  // namespace

ChildProcess::ChildProcess(const SpawnOptions& options) {
  if (options.argv.empty()) throw std::runtime_error("spawn: empty argv");
  // Everything the child needs is prepared before fork: between fork and exec only
  // async-signal-safe calls are allowed (the test origin's threads may hold locks).
  std::string program = find_in_path(options.argv[0], options.env);
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : options.env) env_strings.push_back(name + "=" + value);
  std::vector<char*> argv;
  for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Pointers are taken only once env_strings is complete, because growing the vector could move
  // the strings they point into.
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string cwd = options.cwd ? options.cwd->string() : std::string();
  int out = open_output(options.stdout_path);
  int err = open_output(options.stderr_path);
  int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    ::close(err);
    ::close(null_in);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. A changed parent id means it
    // died before, so the child ends itself.
    if (::getppid() != parent) ::_exit(127);
    // The signal mask survives exec, so a signal blocked in the forking thread, such as SIGTERM,
    // would stay blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(null_in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (options.pass_fd >= 0) {
      // dup2 of a descriptor onto itself does nothing and would leave close-on-exec set, so for 3
      // the flag is cleared by hand.
      if (options.pass_fd == 3) {
        int flags = ::fcntl(3, F_GETFD);
        ::fcntl(3, F_SETFD, flags & ~FD_CLOEXEC);
      } else {
        ::dup2(options.pass_fd, 3);
      }
    }
    // Failures after fork cannot throw in the parent; they show up as exit code 127.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also from the parent, so the group exists before we might kill it
  ::close(out);
  ::close(err);
  ::close(null_in);
  pid_ = pid;
}

ChildProcess::~ChildProcess() { release(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child owned so far is ended first, otherwise nothing would be left to reap it.
    release();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
  }
  return *this;
}

void ChildProcess::release() {
  if (pid_ <= 0) return;
  kill(500ms);
  pid_ = -1;
}

std::optional<ExitStatus> ChildProcess::poll() {
  // Once reaped, the stored status is returned and waitpid is not called again, as the id may by
  // then belong to another process.
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) status_ = decode(raw);
  return status_;
}

std::optional<ExitStatus> ChildProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!poll()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return status_;
}

void ChildProcess::kill(std::chrono::milliseconds grace) {
  // Without this guard a pid_ of -1 would signal process 1, and 0 would signal the test program's
  // own group.
  if (pid_ <= 0) return;
  // The group outlives its leader while helpers (web processes) are alive: signal it either way.
  if (!poll()) {
    ::kill(-pid_, SIGTERM);
    if (!wait(grace)) {
      ::kill(-pid_, SIGKILL);
      wait(10000ms);
    }
  } else {
    // The leader ended by itself: its helpers finish on their own (the network process writes
    // cookies and storage to disk after the UI process has gone). Killing them now would lose
    // what the next launch is meant to find.
    auto deadline = std::chrono::steady_clock::now() + 10000ms;
    // Signal 0 delivers nothing and only tells whether the group still has a member.
    while (::kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
  }
  ::kill(-pid_, SIGKILL);
}

CommandResult run_command(const std::vector<std::string>& argv, const Environment& env,
                          std::chrono::milliseconds timeout) {
  TempDir dir("fenmar-e2e-cmd");
  auto output = dir.path() / "output";
  // Files instead of pipes let the command write any amount without blocking while nobody reads.
  SpawnOptions options{.argv = argv, .env = env, .stdout_path = output, .stderr_path = dir.path() / "errors"};
  ChildProcess child(options);
  auto status = child.wait(timeout);
  if (!status) {
    child.kill();
    // A timeout is reported as SIGKILL even if the child went at the earlier SIGTERM.
    status = ExitStatus{-1, SIGKILL};
  }
  std::ifstream out(output), errors(dir.path() / "errors");
  std::stringstream text;
  text << out.rdbuf() << errors.rdbuf();
  return CommandResult{*status, text.str()};
}

Environment current_environment() {
  Environment env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    // The split is at the first "=", so "A=b=c" gives A the value "b=c"; entries without "=" are
    // skipped.
    if (eq != std::string_view::npos) env[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  return env;
}

}  // namespace fenmar::e2e
