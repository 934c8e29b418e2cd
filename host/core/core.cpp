/*
 * Fixes the order of the host's own facilities, which Builder::build keeps ahead of the registered
 * ones; a new core facility takes part once it is pushed here.
 */
#include "host/core/core.h"

#include "host/core/event.h"

namespace fenmar::host::core {

std::vector<Facility> core_facilities() {
  std::vector<Facility> facilities;
  facilities.push_back(path_facility());
  facilities.push_back(event_facility());
  facilities.push_back(window_facility());
  facilities.push_back(webview_facility());
  facilities.push_back(app_facility());
  facilities.push_back(resources_facility());
  facilities.push_back(image_facility());
  facilities.push_back(tray_facility());
  facilities.push_back(menu_facility());
  return facilities;
}

}  // namespace fenmar::host::core
