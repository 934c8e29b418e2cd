#pragma once
// A top-level Win32 window holding one web view: host::Window on Windows.
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/backend.h"
#include "host/config.h"
#include "host/web_process_recovery.h"
#include "host/win32/webview2/web_view.h"
#include "host/window.h"

namespace fenmar::host::win32 {

// Makes the window's web view; WebView::create in the program, a stand-in in tests.
using WebViewFactory = std::function<Result<std::unique_ptr<WebView>>(
    HWND parent, std::shared_ptr<Window> owner, const WebViewSetup& setup, const config::WindowConfig& definition,
    std::string_view url, WebViewEvents events)>;

// Runs a task on the main loop, from any thread; drops it when the loop is gone.
using MainPoster = std::function<void(std::function<void()>)>;

// The window's icons, shared by the backend's windows; null when there is no image.
struct WindowIcons {
  HICON big = nullptr;
  HICON small = nullptr;
};

class Win32Window final : public Window, public std::enable_shared_from_this<Win32Window> {
 public:
  // Creates the window (hidden unless the definition says visible) and then its web view. On
  // the main thread.
  static Result<std::shared_ptr<Win32Window>> create(const config::WindowConfig& definition,
                                                     const WebViewSetup& setup, WindowIcons icons,
                                                     const WebViewFactory& make_web_view, MainPoster post);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // The native window; null once destroyed.
  HWND handle() const { return window_; }

  const std::string& label() const override { return label_; }

  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalSize> outer_size() const override;
  Result<PhysicalPosition> inner_position() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<bool> is_maximized() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_fullscreen() const override;
  Result<bool> is_decorated() const override;
  Result<bool> is_visible() const override;
  Result<bool> is_focused() const override;
  Result<bool> is_resizable() const override;
  Result<bool> is_maximizable() const override;
  Result<bool> is_minimizable() const override;
  Result<bool> is_closable() const override;
  Result<bool> is_always_on_top() const override;
  Result<bool> is_enabled() const override;
  Result<std::string> title() const override;
  Result<double> scale_factor() const override;
  Result<Theme> theme() const override;
  Result<std::vector<Monitor>> available_monitors() const override;
  Result<std::optional<Monitor>> current_monitor() const override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  Result<std::optional<Monitor>> monitor_from_point(double x, double y) const override;
  Result<PhysicalPosition> cursor_position() const override;

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<void> set_decorations(bool decorated) override;
  Result<void> set_title(std::string_view title) override;
  Result<void> set_inner_size(PhysicalSize size) override;
  Result<void> set_outer_position(PhysicalPosition position) override;
  Result<void> center() override;
  Result<void> start_dragging() override;
  Result<void> close() override;

  Result<void> navigate(std::string_view url) override;
  void eval(std::string script) override;
  std::string url() const override;
  // Moves on each time the web view's process failed and the page was shown again.
  uint64_t page_generation() const override { return page_generation_; }
  void eval_in_page(uint64_t generation, std::string script) override;

  ListenerId on_event(std::function<void(const WindowEvent&)> handler) override;

 private:
  // How a hidden window is to appear when it is shown: the system shows a window as it
  // maximizes or minimizes it, so these states wait for show().
  enum class ShowState { normal, maximized, minimized };

  Win32Window(const config::WindowConfig& definition, MainPoster post);
  Result<HWND> alive() const;
  DWORD style() const;
  DWORD ex_style() const;
  // The outer size for an inner size at the window's DPI.
  SIZE outer_for(LONG inner_width, LONG inner_height, UINT dpi) const;
  // Changes the place or size the window returns to while it is maximized or minimized.
  Result<void> change_normal_rect(std::function<void(RECT&)> change);
  void apply_frame();  // after a style change
  void emit(const WindowEvent& event);
  void report_moved();
  void report_resized();
  void report_focus(bool focused);
  void close_web_view();
  WebViewEvents web_view_events();
  // The web view's process failed: the page is shown again (a reload, or a new web view with
  // the same set-up where the runtime closed the old one) unless it failed too often lately.
  void web_process_failed(WebProcessFailure failure, std::string url);
  void make_web_view_again(const std::string& url);

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  std::string label_;
  MainPoster post_;
  HWND window_ = nullptr;  // null once destroyed
  std::unique_ptr<WebView> web_view_;
  // What the web view is made of, to make it again.
  WebViewFactory make_web_view_;
  WebViewSetup setup_;
  config::WindowConfig definition_;
  std::optional<WebProcessRecovery> recovery_;
  std::atomic<uint64_t> page_generation_{0};
  // While the web view starts, the thread's messages are pumped and a close may arrive (another
  // program's WM_CLOSE, an installer asking the program to end). The window is not complete yet
  // and nobody listens to it: the close is held and asked again once the window is made.
  bool starting_ = true;
  bool close_held_ = false;
  // From the definition, and as operations changed them.
  bool decorated_ = true;
  bool resizable_ = true;
  bool maximizable_ = true;
  bool minimizable_ = true;
  bool closable_ = true;
  bool focus_on_show_ = true;
  bool focusable_ = true;        // false: never activated (WS_EX_NOACTIVATE), set_focus does nothing
  bool skip_taskbar_ = false;    // a tool window: no taskbar button
  bool always_on_bottom_ = false;  // every change of the z-order puts it at the bottom
  std::optional<double> min_width_, min_height_, max_width_, max_height_;  // logical
  std::optional<Theme> fixed_theme_;
  ShowState show_state_ = ShowState::normal;
  // Full screen: the frame's style and place to go back to.
  bool fullscreen_ = false;
  WINDOWPLACEMENT before_fullscreen_{};
  // Non-zero while the program itself moves or resizes the window (a restored state, a page's
  // request): a scale change that the move brings keeps the physical size the program asked for.
  int placing_ = 0;
  // What was last reported, so that a message repeating it reports nothing.
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;
  bool focused_ = false;
  Theme theme_ = Theme::Light;
  WindowListeners listeners_;
};

}  // namespace fenmar::host::win32
