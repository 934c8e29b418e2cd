#pragma once
// A thread with a chosen stack size, for work that needs more stack than the platform default.
#include <cstddef>
#include <functional>
#include <string_view>

#include "support/core/error.h"

namespace fenmar::platform {

// Runs `work` on a new thread named `name` (at most 15 bytes are kept) with a stack of exactly
// `stack_size` bytes, and waits for it to finish. Fails, without running `work`, when the thread
// cannot be created; the error text is the operating system's ("Resource temporarily
// unavailable (os error 11)").
Result<void> run_on_thread(std::string_view name, std::size_t stack_size, std::function<void()> work);

}  // namespace fenmar::platform
