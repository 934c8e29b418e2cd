/*
 * Creates and destroys windows that are never shown and exist to receive messages. The owner
 * pointer travels in the window's GWLP_USERDATA slot, where the window procedure can read it.
 */
#include "host/win32/hidden_window.h"

#include <string>

#include "platform/windows/win32.h"

namespace fenmar::host::win32 {

// The owner is stored only after creation, so messages sent during CreateWindowExW find a zero
// slot, and the procedure must cope with that.
Result<HWND> create_hidden_window(const wchar_t* class_name, WNDPROC procedure, HiddenWindowKind kind, void* owner,
                                  std::string_view name) {
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = module;
  window_class.lpszClassName = class_name;
  // An already registered class is accepted, so several windows can share one; the procedure
  // registered first stays in force.
  if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail("cannot register the " + std::string(name) + " window class: " + platform::win32::last_error_text());
  // A top-level one is kept off the taskbar as a tool window.
  HWND window = kind == HiddenWindowKind::message_only
                    ? ::CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr)
                    : ::CreateWindowExW(WS_EX_TOOLWINDOW, class_name, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                        module, nullptr);
  if (!window) return fail("cannot create the " + std::string(name) + " window: " + platform::win32::last_error_text());
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  return window;
}

// Clears the owner first, so messages sent by DestroyWindow no longer reach it. Must run on the
// thread that created the window.
void destroy_hidden_window(HWND window) {
  if (!window) return;
  ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  ::DestroyWindow(window);
}

}  // namespace fenmar::host::win32
