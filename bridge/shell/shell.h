#pragma once
// The "shell" facility: opens addresses in the desktop's handlers ("plugin:shell|open") and adds
// the link interceptor to every page, so that links meant for a new browsing context open there
// rather than in a second web view.
#include <functional>
#include <string_view>

#include "host/facility.h"
#include "support/core/error.h"

namespace fenmar::bridge::shell {

// How an accepted request reaches the desktop. The facility never waits for the program that
// is started; tests put a recorder here.
struct Opener {
  // The default handler for the address's scheme (a folder path: the file manager).
  std::function<Result<void>(std::string_view address)> open_default;
  // A named program with the address as its single argument.
  std::function<Result<void>(std::string_view program, std::string_view argument)> open_with;
};

// GIO's default handlers and a direct start of the named program (no shell).
Opener system_opener();

host::Facility shell_facility();
host::Facility shell_facility(Opener opener);

// The page script of the facility (the link interceptor), as embedded in the program.
std::string_view link_interceptor_script();

}  // namespace fenmar::bridge::shell
