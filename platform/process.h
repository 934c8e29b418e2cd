#pragma once
// Starting other programs and knowing our own executable.
#include <filesystem>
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

}  // namespace fenmar::platform
