/*
 * Sets the process's DPI awareness through the newest Windows function present and reports the
 * level reached. Once a function is found its answer is final: a refusal gives none, and no older
 * function is tried.
 */
#include "platform/dpi.h"

#include "platform/windows/win32.h"

namespace fenmar::platform {

DpiAwareness make_process_dpi_aware() {
  // Looked up at run time: each function exists only from some version of Windows on.
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  using SetAwareness = HRESULT(WINAPI*)(int);
  using SetAware = BOOL(WINAPI*)();
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  if (auto set_context = reinterpret_cast<SetContext>(
          reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
    // A system can have this function and still refuse the V2 value, so plain per-monitor
    // awareness comes second.
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return DpiAwareness::per_monitor_v2;
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) return DpiAwareness::per_monitor;
    // Both calls also fail when the awareness was set earlier, for instance by the manifest, so
    // none does not prove the process unaware.
    return DpiAwareness::none;
  }
  if (HMODULE shcore = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    if (auto set_awareness = reinterpret_cast<SetAwareness>(
            reinterpret_cast<void*>(::GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
      constexpr int kProcessPerMonitorDpiAware = 2;
      return SUCCEEDED(set_awareness(kProcessPerMonitorDpiAware)) ? DpiAwareness::per_monitor_shcore
                                                                 : DpiAwareness::none;
    }
  }
  if (auto set_aware = reinterpret_cast<SetAware>(
          reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDPIAware")))) {
    return set_aware() ? DpiAwareness::system : DpiAwareness::none;
  }
  return DpiAwareness::none;
}

}  // namespace fenmar::platform
