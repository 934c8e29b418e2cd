#pragma once
// What the program's start-up takes from links/: the two facilities, the program's hand-off
// callback and the new-URL listener for the setup hook.
#include "links/deep_link.h"
#include "links/program_handoff.h"
#include "links/router.h"
#include "links/single_instance.h"
