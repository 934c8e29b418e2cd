#pragma once
// Window sizes in logical pixels: the process declares itself DPI-aware once, before its first
// window, with the best kind of awareness the system offers. Windows only.

namespace fenmar::platform {

enum class DpiAwareness {
  per_monitor_v2,  // SetProcessDpiAwarenessContext(PER_MONITOR_AWARE_V2)
  per_monitor,     // SetProcessDpiAwarenessContext(PER_MONITOR_AWARE), when v2 is refused
  per_monitor_shcore,  // SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE), older systems
  system,          // SetProcessDPIAware, oldest systems
  none,            // every call failed
};

// Tries them in that order; the first that succeeds is the process's awareness.
DpiAwareness make_process_dpi_aware();

}  // namespace fenmar::platform
