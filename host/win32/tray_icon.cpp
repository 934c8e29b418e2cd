/*
 * Shows one icon in the notification area and puts it back when the taskbar restarts. create fills
 * data_ once, and add sends that same structure both the first time and after each TaskbarCreated
 * broadcast. The object must therefore keep the icon handle and the window alive for as long as
 * the icon is registered.
 */
#include "host/win32/tray_icon.h"

#include <algorithm>

#include "host/win32/hidden_window.h"
#include "platform/windows/win32.h"

namespace fenmar::host::win32 {

namespace {

constexpr wchar_t kClassName[] = L"FenmarDesktopTray";
constexpr UINT kIconSide = 32;
constexpr UINT kIconId = 1;
constexpr UINT kIconMessage = WM_APP + 1;  // the icon's notifications, left unanswered

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const config::TrayIconConfig& definition,
                                                   const config::Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    return fail("the tray icon image is damaged: " + std::to_string(image.rgba.size()) + " bytes for " +
                std::to_string(image.width) + "x" + std::to_string(image.height) + " RGBA");
  }
  std::unique_ptr<TrayIcon> tray(new TrayIcon());
  tray->icon_ = make_icon(image, kIconSide);
  if (!tray->icon_) return fail("cannot make the tray icon image: " + platform::win32::last_error_text());

  // Top-level: a restarted taskbar tells top-level windows only.
  auto owner = create_hidden_window(kClassName, procedure, HiddenWindowKind::top_level, tray.get(), "tray");
  if (!owner) return std::unexpected(owner.error());
  // The number is assigned at run time, so the procedure compares with this member. It is 0 if the
  // registration fails.
  tray->taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");

  NOTIFYICONDATAW& data = tray->data_;
  data.cbSize = sizeof(data);
  data.hWnd = *owner;
  data.uID = kIconId;
  data.uFlags = NIF_ICON | NIF_MESSAGE;
  data.uCallbackMessage = kIconMessage;
  // Borrowed: icon_ stays the owner and is released after the destructor's body has removed the
  // icon.
  data.hIcon = tray->icon_.get();
  // The hover text: the tooltip, or else the title, cut to what the field holds.
  const std::optional<std::string>& text = definition.tooltip ? definition.tooltip : definition.title;
  if (text) {
    std::wstring wide = platform::win32::widen(*text);
    // One place is kept for the terminator: a field of 128 characters takes 127 of the text.
    size_t length = std::min(wide.size(), std::size(data.szTip) - 1);
    std::copy_n(wide.begin(), length, data.szTip);
    data.szTip[length] = L'\0';
    data.uFlags |= NIF_TIP | NIF_SHOWTIP;
  }
  tray->add();
  return tray;
}

void TrayIcon::add() {
  shown_ = ::Shell_NotifyIconW(NIM_ADD, &data_) != FALSE;
  if (!shown_) return;
  // The version goes into a copy, which leaves data_ as it was for the next add.
  NOTIFYICONDATAW version = data_;
  version.uVersion = NOTIFYICON_VERSION_4;  // the tooltip shows only with NIF_SHOWTIP
  ::Shell_NotifyIconW(NIM_SETVERSION, &version);
}

TrayIcon::~TrayIcon() {
  // There is no window yet when create fails at the image or at the window itself.
  if (!data_.hWnd) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = data_.hWnd;
  data.uID = data_.uID;
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  // Comes after NIM_DELETE, because the window is half of the icon's identity.
  destroy_hidden_window(data_.hWnd);
}

LRESULT CALLBACK TrayIcon::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = hidden_window_owner<TrayIcon>(window);
  // The test for 0 keeps WM_NULL from passing as the broadcast when the registration failed.
  if (self && message == self->taskbar_created_ && message != 0) {
    self->add();
    return 0;
  }
  if (message == kIconMessage) return 0;
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace fenmar::host::win32
