/*
 * Runs one handler when Windows ends the session. The hidden window finds its SessionEndWindow
 * through the stored owner pointer, agrees to the query, and calls the handler synchronously while
 * the end message is being handled.
 */
#include "host/win32/session_end.h"

#include "host/win32/hidden_window.h"

namespace fenmar::host::win32 {

namespace {

constexpr wchar_t kClassName[] = L"FenmarDesktopSession";

}  // namespace

Result<std::unique_ptr<SessionEndWindow>> SessionEndWindow::create() {
  std::unique_ptr<SessionEndWindow> session(new SessionEndWindow());
  // Top-level: the session's end is told to top-level windows only.
  auto window = create_hidden_window(kClassName, procedure, HiddenWindowKind::top_level, session.get(), "session");
  if (!window) return std::unexpected(window.error());
  session->window_ = *window;
  return session;
}

SessionEndWindow::~SessionEndWindow() { destroy_hidden_window(window_); }

LRESULT CALLBACK SessionEndWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = hidden_window_owner<SessionEndWindow>(window);
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION) {
    // FALSE: another program refused and the session goes on.
    if (self && wparam && !self->ended_) {
      // Set before the call, so that a second WM_ENDSESSION arriving while the handler runs does
      // not start it again.
      self->ended_ = true;
      if (self->handler_) self->handler_();
    }
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace fenmar::host::win32
