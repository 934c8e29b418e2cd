#pragma once
// The host's own core facilities (path, event, window, webview, app, resources, image, tray,
// menu), set up before the program's facilities.
#include <vector>

#include "host/facility.h"

namespace fenmar::host::core {

std::vector<Facility> core_facilities();

Facility path_facility();
Facility event_facility();
Facility window_facility();
Facility webview_facility();
Facility app_facility();
Facility resources_facility();
Facility image_facility();
Facility tray_facility();
Facility menu_facility();

}  // namespace fenmar::host::core
