#pragma once
// Monitors as GDK sees them, in physical pixels: GDK reports logical ("application") pixels,
// so every rectangle is multiplied by the monitor's scale factor.
#include <optional>
#include <vector>

#include <gdk/gdk.h>

#include "host/types.h"

namespace fenmar::host::gtk {

Monitor describe_monitor(GdkMonitor* monitor, int index);
std::vector<Monitor> all_monitors(GdkDisplay* display);
// The monitor whose physical rectangle contains the point.
std::optional<Monitor> monitor_at(GdkDisplay* display, double x, double y);
std::optional<Monitor> primary_monitor(GdkDisplay* display);

}  // namespace fenmar::host::gtk
