#pragma once
// Runs a short-lived program and times it from just before the spawn to the moment it exits,
// without polling: the wait wakes on the process's exit (pidfd), so the figure carries no
// sampling interval of its own.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fenmar::bench {

using Clock = std::chrono::steady_clock;

struct TimedRun {
  Clock::time_point started{};  // just before the spawn
  Clock::time_point ended{};    // when the exit was seen
  int exit_code = -1;           // -1 when a signal ended it, or it timed out
  bool timed_out = false;
  double cpu_ms = 0;            // user + system time of the process and its reaped children
  double milliseconds() const { return std::chrono::duration<double, std::milli>(ended - started).count(); }
};

struct TimedRunOptions {
  std::vector<std::string> argv{};                 // argv[0] is a path or looked up in PATH
  std::map<std::string, std::string> env{};        // the whole environment
  std::optional<std::filesystem::path> cwd{};
  std::chrono::milliseconds timeout{30000};        // killed (whole group) after this
};

// Throws std::runtime_error when the program cannot be started at all.
TimedRun timed_run(const TimedRunOptions& options);

}  // namespace fenmar::bench
