#pragma once
// Starting the planned installer, the last step of an install before the program ends.
#include "update/install.h"

namespace fenmar::update {

// Windows: through the shell's "open" verb with the parameters joined by single spaces, no
// owner window, no working directory, shown (no elevation is asked; the outcome is not
// examined). Linux: the program with the parameters as its arguments, detached.
void launch_installer(const InstallPlan& plan);

}  // namespace fenmar::update
