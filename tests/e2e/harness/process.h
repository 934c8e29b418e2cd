#pragma once
// Child processes of the e2e harness. Every child gets its own process group and dies with the
// test program (PR_SET_PDEATHSIG), so nothing the harness starts outlives a crashed test.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace fenmar::e2e {

using Environment = std::map<std::string, std::string>;
using namespace std::chrono_literals;

// How a child ended: exited with a code, or killed by a signal.
struct ExitStatus {
  int code = -1;   // the exit code, or -1 when a signal ended the process
  int signal = 0;  // the signal that ended it, or 0
  bool exited() const { return signal == 0; }
  bool operator==(const ExitStatus&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

struct SpawnOptions {
  std::vector<std::string> argv{};                  // argv[0] is looked up in PATH if it has no '/'
  Environment env{};                                // the child's whole environment
  std::optional<std::filesystem::path> cwd{};
  std::optional<std::filesystem::path> stdout_path{};  // default: /dev/null
  std::optional<std::filesystem::path> stderr_path{};  // default: /dev/null
  int pass_fd = -1;  // an open descriptor handed to the child as descriptor 3
};

class ChildProcess {
 public:
  // Starts the child; throws std::runtime_error when it cannot (tests treat that as a failure).
  explicit ChildProcess(const SpawnOptions& options);
  ~ChildProcess();  // kills the whole process group and reaps the child
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  pid_t pid() const { return pid_; }
  // Waits until the child ends; nullopt when it is still running after the timeout.
  std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);
  // The status if the child has ended already (reaps it), without waiting.
  std::optional<ExitStatus> poll();
  // SIGTERM to the group, then SIGKILL after the grace period; reaps the child. A child that has
  // ended already leaves its group up to 10 s to end by itself before the SIGKILL.
  void kill(std::chrono::milliseconds grace = 2000ms);

 private:
  void release();
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

// Runs a command to its end and returns its status and standard output (standard error is
// appended to the output so failures explain themselves).
struct CommandResult {
  ExitStatus status;
  std::string output;
};
CommandResult run_command(const std::vector<std::string>& argv, const Environment& env,
                          std::chrono::milliseconds timeout = 30000ms);

// The test program's own environment as a map.
Environment current_environment();

}  // namespace fenmar::e2e
