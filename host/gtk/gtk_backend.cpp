#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include "host/gtk/acceleration.h"
#include "host/gtk/backend.h"
#include "host/gtk/gtk_window.h"
#include "host/gtk/main_loop.h"
#include "host/gtk/no_display.h"
#include "host/gtk/scheme_request.h"
#include "host/gtk/tray_icon.h"
#include "host/local_content_handler.h"
#include "host/system.h"
#include "platform/folders.h"

namespace fenmar::host::gtk {

namespace {

// "https://host[:port]" gives "host"; "[::1]" loses its brackets as TLS host names do.
std::string origin_host(std::string_view origin) {
  auto start = origin.find("://");
  std::string_view authority = start == std::string_view::npos ? origin : origin.substr(start + 3);
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    return std::string(authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

class GtkBackend final : public Backend {
 public:
  GtkBackend(const config::Context& context, Acceleration acceleration)
      : acceleration_(acceleration),
        identifier_(context.config.identifier),
        app_origin_(context.config.app_origin),
        trusted_cert_pem_(context.config.trusted_cert_pem),
        local_scheme_(context.config.local_content_scheme.empty() ? "app" : context.config.local_content_scheme),
        local_origin_(context.config.local_content_origin.empty() ? std::string(kThisSystem.local_content_origin)
                                                                 : context.config.local_content_origin),
        local_content_(context.local_content) {
    const config::Image& icon = context.default_window_icon;
    if (icon.width > 0 && icon.height > 0 && icon.rgba.size() == static_cast<size_t>(icon.width) * icon.height * 4) {
      GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
      window_icon_ = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                               static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
      g_bytes_unref(bytes);
    }
    watch_signals();
  }

  ~GtkBackend() override {
    unwatch_signals();
    for (const auto& [view, window] : windows_) g_signal_handlers_disconnect_by_data(view, this);
    tray_.reset();
    if (window_icon_) g_object_unref(window_icon_);
    if (loop_) g_main_loop_unref(loop_);
    // The web context lives as long as the process: web views that outlive the backend (held by
    // a facility) still refer to it.
  }

  Result<std::shared_ptr<Window>> create_window(const config::WindowConfig& definition,
                                                const WebViewSetup& setup) override {
    auto context = web_context(setup);
    if (!context) return std::unexpected(context.error());
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *context, "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    if (!view) return fail("cannot create the web view");
    configure_settings(view, definition);
    auto window = std::make_shared<GtkHostWindow>(definition, setup, view, window_icon_);
    windows_[view] = window;
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                       static_cast<GtkBackend*>(self)->windows_.erase(WEBKIT_WEB_VIEW(widget));
                     }),
                     this);
    window->start(definition);
    return std::shared_ptr<Window>(window);
  }

  Result<void> create_tray_icon(const config::TrayIconConfig& definition, const config::Image& image) override {
    tray_.reset();
    if (auto valid = TrayIcon::check_image(image); !valid) return valid;
    // The indicator reads its image from a file: in the runtime folder, or where there is none
    // that we may write (a stale XDG_RUNTIME_DIR after su, say) in a folder of our own under the
    // cache folder. Without either the program runs on without its tray icon.
    const std::function<Result<std::filesystem::path>()> folders[] = {
        [] { return platform::runtime_dir(); },
        [this]() -> Result<std::filesystem::path> {
          auto cache = platform::cache_dir();
          if (!cache) return cache;
          return platform::private_dir(*cache / identifier_ / "tray");
        },
    };
    for (const auto& folder : folders) {
      auto dir = folder();
      if (!dir) continue;
      if (auto tray = TrayIcon::create(definition, image, *dir, identifier_)) {
        tray_ = std::move(*tray);
        return {};
      }
    }
    return {};
  }

  void remove_tray_icon() override { tray_.reset(); }

  Result<void> run(std::function<void()> on_ready) override {
    if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
    post_to_main(std::move(on_ready));
    if (!quit_requested_) g_main_loop_run(loop_);
    // From here on nothing would handle them: a signal ends the process as it ordinarily does.
    unwatch_signals();
    return {};
  }

  void quit() override {
    quit_requested_ = true;
    if (loop_) g_main_loop_quit(loop_);
    // A quit from another thread while run() is about to start the loop must not be lost.
    GMainLoop* loop = loop_;
    if (loop) {
      g_main_loop_ref(loop);
      post_to_main([loop] {
        g_main_loop_quit(loop);
        g_main_loop_unref(loop);
      });
    }
  }

  void post(std::function<void()> task) override { post_to_main(std::move(task)); }

 private:
  Result<WebKitWebContext*> web_context(const WebViewSetup& setup) {
    if (!context_) {
      std::filesystem::path profile;
      if (!setup.data_directory.empty()) {
        profile = setup.data_directory;
      } else {
        auto data = platform::data_dir();
        if (!data) return std::unexpected(data.error());
        profile = *data / identifier_;
      }
      // Cookies and storage live under the profile folder so that a login survives restarts.
      WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
          "base-data-directory", profile.c_str(), "base-cache-directory", (profile / "cache").c_str(), nullptr);
      context_ = webkit_web_context_new_with_website_data_manager(manager);
      webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                   (profile / "cookies.sqlite").c_str(),
                                                   WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
      g_object_unref(manager);
      if (trusted_cert_pem_) {
        GError* error = nullptr;
        GTlsCertificate* certificate = g_tls_certificate_new_from_pem(trusted_cert_pem_->c_str(), -1, &error);
        if (!certificate) {
          std::string message = std::string("the trusted certificate cannot be read: ") +
                                (error ? error->message : "unknown error");
          if (error) g_error_free(error);
          return fail(message);
        }
        webkit_web_context_allow_tls_certificate_for_host(context_, certificate, origin_host(app_origin_).c_str());
        g_object_unref(certificate);
      }
    }
    if (!setup.schemes.contains(local_scheme_)) register_scheme(local_scheme_);
    for (const auto& [name, handler] : setup.schemes) register_scheme(name);
    return context_;
  }

  void register_scheme(const std::string& name) {
    if (!registered_schemes_.insert(name).second) return;
    webkit_web_context_register_uri_scheme(context_, name.c_str(), on_scheme_request, this, nullptr);
    // Pages of the https application origin reach these schemes with fetch: they must count as
    // secure (no mixed-content block) and take part in CORS.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    std::string scheme = webkit_uri_scheme_request_get_scheme(request);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    std::shared_ptr<GtkHostWindow> window;
    if (auto it = self->windows_.find(view); it != self->windows_.end()) window = it->second.lock();
    SchemeHandler handler;
    if (window) {
      auto it = window->setup().schemes.find(scheme);
      if (it != window->setup().schemes.end()) handler = it->second;
    }
    if (!handler && scheme == self->local_scheme_) handler = local_content_handler(self->local_content_, self->local_origin_);
    if (!handler) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no handler for the scheme %s", scheme.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    handler(window, read_scheme_request(request), make_scheme_responder(request));
  }

  void configure_settings(WebKitWebView* view, const config::WindowConfig& definition) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Measured under Xvfb without a GPU, the application page loaded: the web process takes
    // about 160 MB PSS with the default policy and about 89 MB with compositing off (the whole
    // program 277 MB against 213 MB), with no visible difference for a document-style page.
    // With a GPU driver, the engine's default keeps smooth GPU compositing.
    if (acceleration_ == Acceleration::Never)
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (definition.user_agent) webkit_settings_set_user_agent(settings, definition.user_agent->c_str());
    if (definition.devtools) webkit_settings_set_enable_developer_extras(settings, *definition.devtools);
    webkit_settings_set_enable_javascript(settings, !definition.javascript_disabled);
    if (definition.background_color) {
      const auto& color = *definition.background_color;
      GdkRGBA rgba{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
      webkit_web_view_set_background_color(view, &rgba);
    }
  }

  // SIGTERM (logout, kill), SIGINT (Ctrl-C) and SIGHUP (the terminal went away) end the program
  // as closing its window does: the loop stops and the exit event runs (the window state is
  // saved, the instance objects and the tray image are removed), status 0. A second signal
  // while it ends finds the default action back and ends the process at once.
  void watch_signals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) signal_sources_.push_back(g_unix_signal_add(signal, on_signal, this));
  }
  void unwatch_signals() {
    for (guint id : signal_sources_) g_source_remove(id);
    signal_sources_.clear();
  }
  static gboolean on_signal(gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    backend->unwatch_signals();  // this source too: returning G_SOURCE_REMOVE would do it twice
    backend->quit();
    return G_SOURCE_CONTINUE;
  }

  std::vector<guint> signal_sources_;
  Acceleration acceleration_;
  std::string identifier_;
  std::string app_origin_;
  std::optional<std::string> trusted_cert_pem_;
  std::string local_scheme_;
  std::string local_origin_;
  config::LocalContent local_content_;
  GdkPixbuf* window_icon_ = nullptr;

  WebKitWebContext* context_ = nullptr;
  std::set<std::string> registered_schemes_;
  std::map<WebKitWebView*, std::weak_ptr<GtkHostWindow>> windows_;
  std::unique_ptr<TrayIcon> tray_;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> quit_requested_{false};
};

}  // namespace

Result<std::unique_ptr<Backend>> make_backend(const config::Context& context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    auto variable = [](const char* name) -> std::optional<std::string_view> {
      const char* value = g_getenv(name);
      return value ? std::optional<std::string_view>(value) : std::nullopt;
    };
    return fail(no_display_text(variable("GDK_BACKEND"), variable("WAYLAND_DISPLAY"), variable("DISPLAY")));
  }
  // Once, from what the display offers: software rendering keeps GPU compositing off.
  const bool gpu = gpu_render_node_present();
  const std::string renderer = gpu ? display_renderer(gdk_display_get_default()) : std::string();
  const Acceleration acceleration = acceleration_for(renderer);
  // GLib's debug output, off unless G_MESSAGES_DEBUG names this domain (or "all").
  g_log("fenmar-desktop", G_LOG_LEVEL_DEBUG, "hardware acceleration policy: %s (renderer: %s)",
        acceleration_name(acceleration),
        !renderer.empty() ? renderer.c_str() : gpu ? "none offered by the display" : "none, no GPU render node");
  return std::unique_ptr<Backend>(new GtkBackend(context, acceleration));
}

}  // namespace fenmar::host::gtk
