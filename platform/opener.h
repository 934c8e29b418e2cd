#pragma once
// Hands addresses and files to the desktop's handlers. Neither call waits for the program it
// starts.
#include <string_view>

#include "support/core/error.h"

namespace fenmar::platform {

// Opens an address with the user's default handler for its scheme; a path naming an existing
// folder opens in the default file manager. Errors carry the system's text.
Result<void> open_with_default_handler(std::string_view address);

// Starts `program` (looked up on PATH) with `argument` as its single argument. No shell is
// involved, so nothing in the argument is interpreted.
Result<void> open_with_program(std::string_view program, std::string_view argument);

}  // namespace fenmar::platform
