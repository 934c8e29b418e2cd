#pragma once
// What the program does when a later launch hands over: bring `main` forward and follow the
// first "fenmar://" argument.
#include "links/single_instance.h"

namespace fenmar::links {

// The exact, case-sensitive prefix of the arguments the hand-off scan follows.
inline constexpr std::string_view kHandoffLinkPrefix = "fenmar://";

HandoffCallback program_handoff_callback();

}  // namespace fenmar::links
