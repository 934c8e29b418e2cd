#pragma once
// The host's own core facilities (path, event, window, webview, app, resources, image, tray,
// menu), set up before the program's facilities.
#include <vector>

#include "host/facility.h"

namespace fenmar::host::core {

std::vector<Facility> core_facilities();

}  // namespace fenmar::host::core
