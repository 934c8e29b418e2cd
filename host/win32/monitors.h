#pragma once
// Monitors as the system lists them, in physical pixels (the process is DPI-aware).
#include <windows.h>

#include <optional>
#include <vector>

#include "host/types.h"

namespace fenmar::host::win32 {

std::optional<Monitor> describe_monitor(HMONITOR monitor);
std::vector<Monitor> all_monitors();
// The monitor that contains the point, if any.
std::optional<Monitor> monitor_at(double x, double y);
std::optional<Monitor> primary_monitor();

}  // namespace fenmar::host::win32
