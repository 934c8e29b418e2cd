#include "host/win32/session_end.h"

#include "platform/windows/win32.h"

namespace fenmar::host::win32 {

namespace {

constexpr wchar_t kClassName[] = L"FenmarDesktopSession";

}  // namespace

Result<std::unique_ptr<SessionEndWindow>> SessionEndWindow::create() {
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = module;
  window_class.lpszClassName = kClassName;
  if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail("cannot register the session window class: " + platform::win32::last_error_text());
  std::unique_ptr<SessionEndWindow> session(new SessionEndWindow());
  // Top-level (no parent, never shown) and kept off the taskbar as a tool window.
  session->window_ =
      ::CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
  if (!session->window_) return fail("cannot create the session window: " + platform::win32::last_error_text());
  ::SetWindowLongPtrW(session->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(session.get()));
  return session;
}

SessionEndWindow::~SessionEndWindow() {
  if (!window_) return;
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(window_);
}

LRESULT CALLBACK SessionEndWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<SessionEndWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION) {
    // FALSE: another program refused and the session goes on.
    if (self && wparam && !self->ended_) {
      self->ended_ = true;
      if (self->handler_) self->handler_();
    }
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace fenmar::host::win32
