#pragma once
// The single-instance guard as a launch takes it, before anything else of the program: this
// launch's hand-off message (working directory and command line) and the platform's guard,
// which either keeps the instance objects or gives the message to the instance that has them.
// It needs neither the host nor a display, so a later launch ends within milliseconds.
#include <string>
#include <string_view>
#include <vector>

#include "platform/instance_guard.h"

namespace fenmar::links {

// The target of every diagnostic record of this program.
inline constexpr std::string_view kLogTarget = "fenmar_desktop_lib";

using platform::InstanceGuard;

// `args` is the process's command line, program path first. Failures are logged, never fatal.
InstanceGuard take_instance_guard(std::string_view identifier, const std::vector<std::string>& args,
                                  const platform::InstanceGuardOptions& options = {});

}  // namespace fenmar::links
