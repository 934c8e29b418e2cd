/*
 * Translates the system's monitor handles into the program's own Monitor values. The three lookups
 * differ in how they find a handle; describe_monitor does the reading for all of them and turns a
 * null or stale handle into nullopt.
 */
#include "host/win32/monitors.h"

#include <cmath>
#include <limits>

#include "host/win32/dpi.h"
#include "platform/windows/win32.h"

namespace fenmar::host::win32 {

std::optional<Monitor> describe_monitor(HMONITOR monitor) {
  MONITORINFOEXW info{};
  // The size tells the system that this is the larger structure, with room for the device name.
  info.cbSize = sizeof(info);
  if (!monitor || !::GetMonitorInfoW(monitor, &info)) return std::nullopt;
  const RECT& area = info.rcMonitor;
  const RECT& work = info.rcWork;
  Monitor out;
  out.name = platform::win32::narrow(info.szDevice);
  out.position = {area.left, area.top};
  out.size = {static_cast<uint32_t>(area.right - area.left), static_cast<uint32_t>(area.bottom - area.top)};
  out.work_position = {work.left, work.top};
  out.work_size = {static_cast<uint32_t>(work.right - work.left), static_cast<uint32_t>(work.bottom - work.top)};
  out.scale_factor = scale_of(monitor_dpi(monitor));
  return out;
}

std::vector<Monitor> all_monitors() {
  std::vector<Monitor> out;
  ::EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, RECT*, LPARAM data) -> BOOL {
        // A monitor that cannot be described is left out and the listing goes on.
        if (auto described = describe_monitor(monitor))
          reinterpret_cast<std::vector<Monitor>*>(data)->push_back(std::move(*described));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

std::optional<Monitor> monitor_at(double x, double y) {
  constexpr double low = std::numeric_limits<LONG>::min(), high = std::numeric_limits<LONG>::max();
  if (!(x >= low && x <= high && y >= low && y <= high)) return std::nullopt;  // NaN too
  // Rounds down, as a plain cast would turn -0.5 into 0 and could pick the neighbouring monitor.
  POINT point{static_cast<LONG>(std::floor(x)), static_cast<LONG>(std::floor(y))};
  return describe_monitor(::MonitorFromPoint(point, MONITOR_DEFAULTTONULL));
}

std::optional<Monitor> primary_monitor() {
  // The primary monitor's top left corner is the origin of the desktop's coordinates.
  return describe_monitor(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

}  // namespace fenmar::host::win32
