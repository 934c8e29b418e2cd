// The Windows edition's program. The entry point takes the single-instance guard before
// anything else of the program is set up: a later launch hands its command line to the running
// instance and ends with status 0. The launch that runs goes through the whole start-up on the
// host's Win32 backend.
#include <iostream>
#include <memory>
#include <string>

#include "app/config/config.h"
#include "app/config/identity.h"
#include "app/startup.h"
#include "host/win32/backend.h"
#include "links/instance_guard.h"
#include "platform/command_line.h"
#include "platform/dpi.h"

int main() {
  // The event loop makes the process DPI-aware before anything else of the program runs.
  (void)fenmar::platform::make_process_dpi_aware();
  auto args = fenmar::platform::command_line_arguments();
  // The instance mutex and, right after it, the message window: a later launch is handed over
  // from here on, while the rest of the start-up runs (what it brings waits until `main` exists).
  auto guard = std::make_shared<fenmar::links::InstanceGuard>(
      fenmar::links::take_instance_guard(fenmar::config::kAppIdentifier, args));
  if (guard->role == fenmar::links::InstanceGuard::Role::HandedOff) return 0;
  return fenmar::app::run_startup(std::move(args), fenmar::config::generate_context,
                                  fenmar::host::win32::make_backend, std::cerr, std::move(guard));
}
