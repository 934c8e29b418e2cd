#pragma once
// Starting a program through the Windows shell's "open" verb, as an installer is started: no
// owner window, no working directory, shown normally. Windows only.
#include <string_view>

namespace fenmar::platform {

// The parameters are one text, passed as they are (the caller has quoted them). The launch's
// outcome is not examined: the caller ends right after it, whatever happened.
void shell_open(std::string_view program, std::string_view parameters);

}  // namespace fenmar::platform
