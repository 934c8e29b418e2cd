/*
 * Finds the DPI of a window, a monitor or the system and converts sizes with it. Lookups fall from
 * window to monitor to system, ending at kBaseDpi, so callers get a nonzero value. Function
 * pointers are looked up on first use and kept in statics, including a null result.
 */
#include "host/win32/dpi.h"

#include <cmath>

namespace fenmar::host::win32 {
namespace {

template <class Function>
Function user32_function(const char* name) {
  static HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(user32, name)));
}

}  // namespace

int32_t physical_length(double logical, UINT dpi) {
  // At 144 dpi a length of 101 gives 151.5, which rounds to 152; halves go away from zero.
  return static_cast<int32_t>(std::lround(logical * dpi / kBaseDpi));
}

UINT system_dpi() {
  using GetDpiForSystem = UINT(WINAPI*)();
  static auto get = user32_function<GetDpiForSystem>("GetDpiForSystem");
  if (get) return get();
  HDC screen = ::GetDC(nullptr);
  int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

UINT monitor_dpi(HMONITOR monitor) {
  // shcore.dll's GetDpiForMonitor, MDT_EFFECTIVE_DPI.
  using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static auto get = [] {
    // Searches the system directory only. The library is not freed, because the pointer kept from
    // it must stay valid.
    HMODULE shcore = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shcore ? reinterpret_cast<GetDpiForMonitor>(
                        reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  UINT x = 0, y = 0;
  if (get && monitor && SUCCEEDED(get(monitor, 0, &x, &y)) && x > 0) return x;
  return system_dpi();
}

UINT window_dpi(HWND window) {
  using GetDpiForWindow = UINT(WINAPI*)(HWND);
  static auto get = user32_function<GetDpiForWindow>("GetDpiForWindow");
  if (get) {
    // Zero means the call failed, for instance on an invalid handle; the window's nearest monitor
    // is asked then.
    if (UINT dpi = get(window); dpi > 0) return dpi;
  }
  return monitor_dpi(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

RECT outer_rect(LONG client_width, LONG client_height, DWORD style, DWORD ex_style, UINT dpi) {
  using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static auto adjust = user32_function<AdjustForDpi>("AdjustWindowRectExForDpi");
  RECT rect{0, 0, client_width, client_height};
  if (!(adjust && adjust(&rect, style, FALSE, ex_style, dpi))) ::AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  // The client area starts at (0, 0), so left and top are usually negative; the outer width is
  // right - left.
  return rect;
}

}  // namespace fenmar::host::win32
