#pragma once
// The end of the user's session (logoff, shutdown, restart). Windows asks every top-level window
// with WM_QUERYENDSESSION, then tells it with WM_ENDSESSION and may end the process as soon as
// that message is handled: what the program does on its way out must be done inside it. The
// message-only task window hears neither, so the backend keeps a hidden top-level window for them.
#include <windows.h>

#include <functional>
#include <memory>

#include "support/core/error.h"

namespace fenmar::host::win32 {

class SessionEndWindow {
 public:
  // On the main thread, which must run the message loop.
  static Result<std::unique_ptr<SessionEndWindow>> create();
  ~SessionEndWindow();
  SessionEndWindow(const SessionEndWindow&) = delete;
  SessionEndWindow& operator=(const SessionEndWindow&) = delete;

  // Runs once, inside the first WM_ENDSESSION that says the session ends. The program never
  // holds the session up: WM_QUERYENDSESSION is answered TRUE.
  void on_end(std::function<void()> handler) { handler_ = std::move(handler); }
  HWND window() const { return window_; }

 private:
  SessionEndWindow() = default;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HWND window_ = nullptr;
  std::function<void()> handler_;
  bool ended_ = false;
};

}  // namespace fenmar::host::win32
