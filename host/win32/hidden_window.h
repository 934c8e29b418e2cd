#pragma once
// Windows that are never shown, for the parts of the backend that need window messages: the
// task queue (message-only), and the tray icon's owner and the session watcher (top-level, as
// only top-level windows hear broadcasts such as TaskbarCreated and WM_ENDSESSION).
#include <windows.h>

#include <string_view>

#include "support/core/error.h"

namespace fenmar::host::win32 {

enum class HiddenWindowKind { message_only, top_level };

// Registers `class_name` with `procedure` (once per process) and makes a window of it that
// keeps `owner` in GWLP_USERDATA for the procedure. `name` says whose window it is in the
// errors: "cannot register the <name> window class: …", "cannot create the <name> window: …".
Result<HWND> create_hidden_window(const wchar_t* class_name, WNDPROC procedure, HiddenWindowKind kind, void* owner,
                                  std::string_view name);

// Forgets the owner first, so that the messages of the window's end reach no half-gone owner.
void destroy_hidden_window(HWND window);

// The owner that create_hidden_window stored, or null once destroy_hidden_window has run.
template <class Owner>
Owner* hidden_window_owner(HWND window) {
  return reinterpret_cast<Owner*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace fenmar::host::win32
