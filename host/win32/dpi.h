#pragma once
// Dots per inch of windows and monitors, and sizes between logical and physical pixels. The
// per-monitor functions exist only on newer systems: each is looked up at run time and falls
// back to the system-wide value.
#include <windows.h>

#include <cstdint>

namespace fenmar::host::win32 {

constexpr UINT kBaseDpi = 96;  // scale factor 1

// A logical length in physical pixels at `dpi`, rounded to the nearest pixel.
int32_t physical_length(double logical, UINT dpi);
inline double scale_of(UINT dpi) { return static_cast<double>(dpi) / kBaseDpi; }

UINT system_dpi();
UINT monitor_dpi(HMONITOR monitor);
UINT window_dpi(HWND window);

// The outer rectangle, at (0, 0), of a window with this client size and these styles at `dpi`.
RECT outer_rect(LONG client_width, LONG client_height, DWORD style, DWORD ex_style, UINT dpi);

}  // namespace fenmar::host::win32
