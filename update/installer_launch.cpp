/*
 * The platform is picked at compile time: Windows gets one joined command line, other systems a
 * parameter list.
 */
#include "update/installer_launch.h"

#ifdef _WIN32
#include "platform/shell_launch.h"
#else
#include "platform/process.h"
#endif

namespace fenmar::update {

void launch_installer(const InstallPlan& plan) {
#ifdef _WIN32
  platform::shell_open(plan.program, plan.command_line());
#else
  (void)platform::spawn_detached(plan.program, plan.parameters);
#endif
}

}  // namespace fenmar::update
