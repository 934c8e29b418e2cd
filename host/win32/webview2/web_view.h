#pragma once
// The web view of a Win32 window, on the WebView2 runtime: a child of the window filling its
// client area, with the page setup of WebViewSetup (initialization scripts, custom protocols
// as http://<name>.localhost/, the native message channel) and the window definition's web
// view options. The window owns it and forwards its size, moves, visibility and focus.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/backend.h"
#include "host/config.h"
#include "host/window.h"
#include "support/core/error.h"

namespace fenmar::host::win32 {

// How the process behind a web view failed.
enum class WebProcessFailure {
  BrowserExited,   // the runtime's browser process: the web view is closed for good
  RendererExited,  // the page's renderer process: the web view stays, showing nothing
  Unresponsive,    // the page's renderer hangs
};

struct WebViewEvents {
  std::function<void(WindowEvent)> on_drag;  // DragEnter/Over/Drop/Leave with paths, position
  std::function<void()> on_focus;            // the web view took the keyboard focus
  // On the window's thread, after the runtime's own handling: how the process failed and the
  // address the web view showed (empty when it cannot be read).
  std::function<void(WebProcessFailure, std::string url)> on_process_failed;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Creates the web view as a child of `parent` filling its client area and starts loading
  // `url`. Returns once the web view exists (it runs a nested message loop while the runtime
  // starts). Fails with a text that says what is missing (loader, runtime). `owner` is the
  // window that the setup's protocol and message handlers are given; the web view holds it
  // weakly. Call on the window's thread, which must be (or become here) an OLE apartment.
  static Result<std::unique_ptr<WebView>> create(HWND parent, std::shared_ptr<Window> owner,
                                                 const WebViewSetup& setup, const config::WindowConfig& definition,
                                                 std::string_view url, WebViewEvents events);
  virtual void set_bounds(RECT client) = 0;    // on WM_SIZE
  virtual void set_visible(bool visible) = 0;  // on show/hide/minimise
  virtual void parent_moved() = 0;             // on WM_MOVE
  virtual void focus() = 0;
  virtual Result<void> navigate(std::string_view url) = 0;
  virtual void eval(std::string script) = 0;  // main thread; from another thread it is forwarded there
  virtual std::string url() const = 0;
  virtual void close() = 0;  // before the parent is destroyed
};

}  // namespace fenmar::host::win32
