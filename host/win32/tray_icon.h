#pragma once
// The notification-area icon: Shell_NotifyIconW with the embedded image, no menu, no handler.
// The icon belongs to a hidden window of its own, which hears the notification area's restart
// (a broadcast that message-only windows miss) and adds the icon again.
#include <windows.h>

#include <memory>
#include <string>

#include "host/config.h"
#include "host/win32/icon.h"
#include "support/core/error.h"

namespace fenmar::host::win32 {

class TrayIcon {
 public:
  // On the main thread. Fails when the image is damaged. A notification area that refuses the
  // icon (there is none yet) is no failure: the icon shows when the notification area starts.
  static Result<std::unique_ptr<TrayIcon>> create(const config::TrayIconConfig& definition,
                                                  const config::Image& image);
  ~TrayIcon();  // removes the icon
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The window and id that name the icon to Shell_NotifyIconW.
  HWND owner() const { return data_.hWnd; }
  UINT id() const { return data_.uID; }
  // Whether the notification area took the icon.
  bool shown() const { return shown_; }

 private:
  TrayIcon() = default;
  void add();
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  NOTIFYICONDATAW data_{};
  IconHandle icon_;
  UINT taskbar_created_ = 0;
  bool shown_ = false;
};

}  // namespace fenmar::host::win32
