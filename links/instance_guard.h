#pragma once
// The single-instance guard: take the user's instance lock, or hand this launch's working
// directory and command line to the instance that holds it. It needs neither the host nor a
// display, so the program's front runs it before the rest of the program is even loaded, and a
// later launch ends within milliseconds.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/instance.h"
#include "support/core/error.h"

namespace fenmar::links {

// The target of every diagnostic record of this program.
inline constexpr std::string_view kLogTarget = "fenmar_desktop_lib";

// How long a later launch waits for the running instance to take its hand-off.
inline constexpr std::chrono::milliseconds kHandoffTimeout{5000};

// The names of the instance objects, derived from the application identifier.
struct InstancePaths {
  std::filesystem::path lock;    // <identifier>-sim.lock
  std::filesystem::path socket;  // <identifier>-sic.sock
};
InstancePaths instance_paths(const std::filesystem::path& runtime_dir, std::string_view identifier);

struct InstanceGuard {
  enum class Role {
    HandedOff,    // another instance runs and was given this launch: end with status 0
    First,        // this is the instance: `lock` is held, `listener` listens unless it failed
    Independent,  // no guard could be had (no runtime folder, no lock, or nobody answering)
  };
  Role role = Role::Independent;
  std::optional<platform::InstanceLock> lock;
  // The hand-off socket, listening from right after the lock was taken: a later launch that
  // comes while this instance is still starting waits in its backlog instead of starting
  // another instance.
  std::optional<platform::HandoffListener> listener;
  std::optional<InstancePaths> paths;  // set when there is a runtime folder
};

// `runtime_dir` is where the lock and the socket live; without it there is no guard. `args` is
// the process's command line, program path first. Failures are logged, never fatal.
InstanceGuard take_instance_guard(const Result<std::filesystem::path>& runtime_dir, std::string_view identifier,
                                  const std::vector<std::string>& args,
                                  std::chrono::milliseconds timeout = kHandoffTimeout);

// The guard of a first instance, taken over from the program's front in the same process:
// `lock_fd` is what InstanceLock::hand_over() gave and `listener` what HandoffListener::hand_over()
// gave (this takes both, also on failure). Fails when the descriptor is not the held lock of
// `identifier` in `runtime_dir`; a listener that cannot be taken over is left out (logged).
Result<InstanceGuard> adopt_instance_guard(int lock_fd, platform::NativeHandle listener,
                                           const Result<std::filesystem::path>& runtime_dir,
                                           std::string_view identifier);

}  // namespace fenmar::links
