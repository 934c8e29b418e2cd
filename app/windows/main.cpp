// The Windows edition's program. Its window and web view are not built yet: it takes the
// single-instance guard like the full program (a later launch hands its command line to the
// running instance and ends with status 0) and otherwise ends as a fatal start-up error, with
// status 101 and a line on standard error that says why.
#include <cstdio>
#include <string>

#include "app/config/identity.h"
#include "links/windows_guard.h"
#include "platform/command_line.h"
#include "platform/dpi.h"

namespace {

constexpr int kFatalStatus = 101;

}  // namespace

int main() {
  // The event loop makes the process DPI-aware before anything else of the program runs.
  (void)fenmar::platform::make_process_dpi_aware();
  const auto args = fenmar::platform::command_line_arguments();
  const auto guard = fenmar::links::take_windows_guard(
      fenmar::config::kAppIdentifier, fenmar::platform::working_directory_text().value_or(std::string()), args);
  if (guard.role == fenmar::links::WindowsGuard::Role::HandedOff) return 0;
  std::fputs("error while running fenmar desktop: the window of the Windows edition is not built yet\n", stderr);
  std::fflush(stderr);
  return kFatalStatus;
}
