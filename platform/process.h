#pragma once
// Starting other programs and knowing our own executable.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "support/core/error.h"

namespace fenmar::platform {

// The running program's own file, resolved through the kernel (not argv[0], which a caller can
// set to anything).
Result<std::filesystem::path> executable_path();

// Starts `program` with `arguments` (argv[1..]) and does not wait for it. A program name without
// a slash is looked up on PATH. No shell is involved, so nothing in the arguments is
// interpreted. The child gets a session of its own and none of our descriptors beyond stdio,
// so it outlives us undisturbed. Fails with the system's text when the program cannot start.
Result<void> spawn_detached(const std::string& program, std::span<const std::string> arguments);

// How a program that was waited for ended: its exit status, or the signal that ended it; and
// the last lines it wrote to standard error (at most the final 4 KiB).
struct ProgramEnd {
  std::optional<int> status;
  std::optional<int> signal;
  std::string error_output;
};

// Runs `program` (looked up on PATH as above, no shell) and waits for it to end. Its standard
// input is /dev/null, its standard output ours; its standard error is collected. Fails with the
// system's text when the program cannot start.
Result<ProgramEnd> run_and_wait(const std::string& program, std::span<const std::string> arguments);

// Starts `program` with `arguments` as soon as this process has ended, whichever way it ends:
// a small waiter is started now and holds the program back until our end closes its pipe. Used
// to start a program again after an update. The pipe may close before the rest of our files are
// released, so the caller lets go of the instance lock itself before it ends.
Result<void> spawn_after_exit(const std::string& program, std::span<const std::string> arguments);

}  // namespace fenmar::platform
