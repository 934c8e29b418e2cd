/*
 * Assembles the Win32 backend from a message loop, a session-end window, two icons and an optional
 * tray icon, and hands run, quit and post on to the loop. Creation makes the loop first and the
 * session window second, and stops at the first error. Each window made here gets its own copy of
 * the setup, with the local content scheme and the profile folder filled in, together with the
 * factory for its web view and a way to post tasks to the loop.
 */
#include "host/win32/win32_backend.h"

#include "host/local_content_handler.h"
#include "host/profile.h"
#include "host/system.h"
#include "host/win32/backend.h"
#include "host/win32/webview2/web_view.h"

namespace fenmar::host::win32 {

Result<std::unique_ptr<Win32Backend>> Win32Backend::create(const config::Context& context,
                                                           WebViewFactory make_web_view) {
  auto loop = MessageLoop::create();
  if (!loop) return std::unexpected(loop.error());
  std::unique_ptr<Win32Backend> backend(new Win32Backend());
  backend->loop_ = std::move(*loop);
  auto session = SessionEndWindow::create();
  if (!session) return std::unexpected(session.error());
  backend->session_ = std::move(*session);
  backend->make_web_view_ = std::move(make_web_view);
  backend->identifier_ = context.config.identifier;
  // An empty scheme in the configuration means "app"; an empty origin falls back to the system's
  // default in the same way.
  backend->local_scheme_ = context.config.local_content_scheme.empty() ? "app" : context.config.local_content_scheme;
  backend->local_origin_ = context.config.local_content_origin.empty() ? std::string(kThisSystem.local_content_origin)
                                                                       : context.config.local_content_origin;
  backend->local_content_ = context.local_content;
  // The title bar and the taskbar show the 32-pixel image; the small one is made from it.
  backend->big_icon_ = make_icon(context.default_window_icon, 32);
  backend->small_icon_ = make_icon(context.default_window_icon, 16);
  return backend;
}

// The tray icon goes before the other members, while the loop and the session window still exist.
Win32Backend::~Win32Backend() { tray_.reset(); }

Result<std::shared_ptr<Window>> Win32Backend::create_window(const config::WindowConfig& definition,
                                                            const WebViewSetup& setup) {
  // A window is shared with its callers and may outlive the backend. Holding the loop weakly keeps
  // such a window from keeping the loop alive; a task posted after the loop has gone is dropped.
  std::weak_ptr<MessageLoop> loop = loop_;
  MainPoster post = [loop](std::function<void()> task) {
    if (auto alive = loop.lock()) alive->post(std::move(task));
  };
  // Every web view serves the embedded local content, and keeps its profile (cookies, storage)
  // in the application's own folder so that a login survives restarts.
  WebViewSetup full = setup;
  // A handler that the setup already has under this scheme name wins over the embedded content.
  if (!full.schemes.contains(local_scheme_))
    full.schemes.emplace(local_scheme_, local_content_handler(local_content_, local_origin_));
  auto profile = profile_dir(full, identifier_);
  if (!profile) return std::unexpected(profile.error());
  // The setup's texts are UTF-8, whatever the system's code page.
  std::u8string folder = profile->u8string();
  full.data_directory.assign(folder.begin(), folder.end());
  // The icon handles are lent to the window; the backend keeps owning them.
  auto window = Win32Window::create(definition, full, WindowIcons{big_icon_.get(), small_icon_.get()},
                                    make_web_view_, std::move(post));
  if (!window) return std::unexpected(window.error());
  return std::shared_ptr<Window>(std::move(*window));
}

Result<void> Win32Backend::create_tray_icon(const config::TrayIconConfig& definition, const config::Image& image) {
  // The old icon goes before the new one is made, so there is at most one. If making the new one
  // fails, none is left.
  tray_.reset();
  auto tray = TrayIcon::create(definition, image);
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  return {};
}

void Win32Backend::remove_tray_icon() { tray_.reset(); }

Result<void> Win32Backend::run(std::function<void()> on_ready) { return loop_->run(std::move(on_ready)); }

void Win32Backend::quit() { loop_->quit(); }

void Win32Backend::post(std::function<void()> task) { loop_->post(std::move(task)); }

void Win32Backend::on_session_end(std::function<void()> handler) { session_->on_end(std::move(handler)); }

Result<std::unique_ptr<Backend>> make_backend(const config::Context& context) {
  auto backend = Win32Backend::create(context, &WebView::create);
  if (!backend) return std::unexpected(backend.error());
  return std::unique_ptr<Backend>(std::move(*backend));
}

}  // namespace fenmar::host::win32
