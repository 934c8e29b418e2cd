#pragma once
// The backend with its parts exposed to the Windows tests: the web view factory (tests give a
// stand-in), the tray icon (tests ask the notification area about it) and the window that hears
// the end of the session (tests send it the system's messages).
#include <memory>
#include <string>

#include "host/backend.h"
#include "host/config.h"
#include "host/win32/message_loop.h"
#include "host/win32/session_end.h"
#include "host/win32/tray_icon.h"
#include "host/win32/win32_window.h"

namespace fenmar::host::win32 {

class Win32Backend final : public Backend {
 public:
  static Result<std::unique_ptr<Win32Backend>> create(const config::Context& context, WebViewFactory make_web_view);
  ~Win32Backend() override;  // removes the tray icon

  Result<std::shared_ptr<Window>> create_window(const config::WindowConfig& definition,
                                                const WebViewSetup& setup) override;
  Result<void> create_tray_icon(const config::TrayIconConfig& definition, const config::Image& image) override;
  void remove_tray_icon() override;
  Result<void> run(std::function<void()> on_ready) override;
  void quit() override;
  void post(std::function<void()> task) override;
  void on_session_end(std::function<void()> handler) override;

  const TrayIcon* tray_icon() const { return tray_.get(); }
  // The hidden top-level window that hears the end of the session.
  HWND session_window() const { return session_->window(); }

 private:
  Win32Backend() = default;

  std::shared_ptr<MessageLoop> loop_;
  std::unique_ptr<SessionEndWindow> session_;
  WebViewFactory make_web_view_;
  std::string identifier_;
  std::string local_scheme_;
  std::string local_origin_;
  config::LocalContent local_content_;
  IconHandle big_icon_;
  IconHandle small_icon_;
  std::unique_ptr<TrayIcon> tray_;
};

}  // namespace fenmar::host::win32
