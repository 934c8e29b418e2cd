/*
 * Turns GDK's monitor data into Monitor values in physical pixels. The other lookups all go
 * through describe_monitor, so points and rectangles are compared in the same scaled units.
 * Nothing is cached: each call asks the display again.
 */
#include "host/gtk/monitors.h"

#include <string>

namespace fenmar::host::gtk {

namespace {

int index_of(GdkDisplay* display, GdkMonitor* monitor) {
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i)
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  // A monitor that is not in the list counts as index 0; the index only serves the fallback name.
  return 0;
}

}  // namespace

Monitor describe_monitor(GdkMonitor* monitor, int index) {
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // A factor below 1 would collapse the rectangles to nothing.
  if (scale < 1) scale = 1;
  const char* model = gdk_monitor_get_model(monitor);
  Monitor out;
  out.name = model && *model ? model : "monitor-" + std::to_string(index);
  // The origin is scaled as well as the size: a 1920x1080 area at x 1920 with scale 2 becomes
  // 3840x2160 at x 3840.
  out.position = {area.x * scale, area.y * scale};
  out.size = {static_cast<uint32_t>(area.width * scale), static_cast<uint32_t>(area.height * scale)};
  out.work_position = {work.x * scale, work.y * scale};
  out.work_size = {static_cast<uint32_t>(work.width * scale), static_cast<uint32_t>(work.height * scale)};
  out.scale_factor = scale;
  return out;
}

std::vector<Monitor> all_monitors(GdkDisplay* display) {
  std::vector<Monitor> out;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) out.push_back(describe_monitor(gdk_display_get_monitor(display, i), i));
  return out;
}

std::optional<Monitor> monitor_at(GdkDisplay* display, double x, double y) {
  for (const auto& monitor : all_monitors(display)) {
    double left = monitor.position.x, top = monitor.position.y;
    // Right and bottom edges are exclusive, so with monitors side by side at 0 and 1920, x = 1920
    // belongs to the second one only.
    if (x >= left && y >= top && x < left + monitor.size.width && y < top + monitor.size.height) return monitor;
  }
  return std::nullopt;
}

std::optional<Monitor> primary_monitor(GdkDisplay* display) {
  // X servers without RandR output priorities (Xvfb among them) name no primary monitor; the
  // first one is what users and window managers treat as primary then.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  if (!primary) return std::nullopt;
  return describe_monitor(primary, index_of(display, primary));
}

}  // namespace fenmar::host::gtk
