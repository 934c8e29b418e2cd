#include "host/gtk/gtk_window.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>
#include <variant>

#include <gdk/gdkwayland.h>

#include "host/gtk/main_loop.h"
#include "host/gtk/monitors.h"
#include "support/log/log.h"

namespace fenmar::host::gtk {

namespace {

WindowEvent event_of(WindowEventKind kind) {
  WindowEvent event;
  event.kind = kind;
  return event;
}

int logical(double physical, int scale) { return static_cast<int>(std::lround(physical / scale)); }

constexpr std::string_view kLogTarget = "fenmar_desktop_lib";

// The page's end of the native message channel: window.ipc.postMessage(text). The handler is
// captured now, before any script of the page runs, so a page cannot swap it later.
constexpr const char* kNativeMessageHook = R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  var send = Function.prototype.bind.call(handler.postMessage, handler);
  Object.defineProperty(window, "ipc", {
    value: Object.freeze({
      postMessage: function (message) {
        send(message);
      },
    }),
  });
})();)JS";

}  // namespace

Theme desktop_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return Theme::Light;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme_name = name ? name : "";
  g_free(name);
  std::transform(theme_name.begin(), theme_name.end(), theme_name.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  bool dark_name = theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
  return prefer_dark || dark_name ? Theme::Dark : Theme::Light;
}

GtkHostWindow::GtkHostWindow(const config::WindowConfig& definition, WebViewSetup setup, WebKitWebView* view,
                             GdkPixbuf* icon)
    : label_(definition.label),
      setup_(std::move(setup)),
      view_(view),
      maximizable_(definition.maximizable),
      minimizable_(definition.minimizable),
      always_on_top_(definition.always_on_top),
      theme_(desktop_theme()),
      recovery_(definition.label, definition.url) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, definition.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(std::lround(definition.width)),
                              static_cast<int>(std::lround(definition.height)));
  // The smallest client area is the web view's own size request: GTK then adds what it draws
  // around the view itself (on Wayland the title bar and shadows) to the window's hints. A
  // minimum given as a window hint would hold for the whole surface, shadows included.
  if (definition.min_width || definition.min_height) {
    gtk_widget_set_size_request(GTK_WIDGET(view_),
                                definition.min_width ? static_cast<int>(std::lround(*definition.min_width)) : -1,
                                definition.min_height ? static_cast<int>(std::lround(*definition.min_height)) : -1);
  }
  GdkGeometry hints{};
  int hint_flags = 0;
  if (definition.max_width || definition.max_height) {
    hints.max_width = definition.max_width ? static_cast<int>(std::lround(*definition.max_width)) : G_MAXINT;
    hints.max_height = definition.max_height ? static_cast<int>(std::lround(*definition.max_height)) : G_MAXINT;
    hint_flags |= GDK_HINT_MAX_SIZE;
  }
  if (hint_flags) gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(hint_flags));
  gtk_window_set_resizable(window_, definition.resizable);
  gtk_window_set_decorated(window_, definition.decorations);
  gtk_window_set_deletable(window_, definition.closable);
  gtk_window_set_keep_above(window_, definition.always_on_top);
  gtk_window_set_keep_below(window_, definition.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window_, definition.skip_taskbar);
  gtk_window_set_accept_focus(window_, definition.focusable);
  gtk_window_set_focus_on_map(window_, definition.focus);
  if (definition.visible_on_all_workspaces) gtk_window_stick(window_);
  if (icon) gtk_window_set_icon(window_, icon);
  if (definition.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  } else if (definition.x && definition.y) {
    gtk_window_move(window_, static_cast<int>(std::lround(*definition.x)), static_cast<int>(std::lround(*definition.y)));
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

GtkHostWindow::~GtkHostWindow() {
  if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, this);
  if (!window_) return;
  file_drop_.reset();
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  // The last holder may be a worker thread; GTK is only touched on the main thread.
  GtkWidget* widget = GTK_WIDGET(window_);
  post_to_main([widget] { gtk_widget_destroy(widget); });
}

void GtkHostWindow::start(const config::WindowConfig& definition) {
  GtkWidget* widget = GTK_WIDGET(window_);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(widget, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(widget, "unmap-event", G_CALLBACK(on_unmap), this);
  g_signal_connect(GTK_WIDGET(view_), "size-allocate", G_CALLBACK(on_allocate), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(widget, "realize", G_CALLBACK(on_realize), this);
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme), this);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme), this);
  }
  install_page_setup();
  if (definition.drag_drop_enabled) {
    file_drop_ = std::make_unique<FileDrop>(GTK_WIDGET(view_), [this](WindowEvent event) { emit(event); });
  }
  if (definition.maximized) gtk_window_maximize(window_);
  if (definition.fullscreen) gtk_window_fullscreen(window_);
  if (definition.visible) {
    gtk_widget_show_all(widget);
    if (definition.focus) gtk_window_present(window_);
  } else {
    gtk_widget_show(GTK_WIDGET(view_));
  }
  if (!definition.url.empty()) webkit_web_view_load_uri(view_, definition.url.c_str());
}

void GtkHostWindow::install_page_setup() {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  auto add_script = [manager](const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  };
  for (const auto& source : setup_.scripts) add_script(source);
  if (setup_.on_message) {
    g_signal_connect(manager, "script-message-received::ipc", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler(manager, "ipc");
    add_script(kNativeMessageHook);
  }
}

void GtkHostWindow::apply_window_functions() {
  if (maximizable_ && minimizable_) return;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk_window) return;
  int functions = GDK_FUNC_MOVE;
  if (gtk_window_get_resizable(window_)) functions |= GDK_FUNC_RESIZE;
  if (minimizable_) functions |= GDK_FUNC_MINIMIZE;
  if (maximizable_) functions |= GDK_FUNC_MAXIMIZE;
  if (gtk_window_get_deletable(window_)) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
}

Result<GtkWindow*> GtkHostWindow::alive() const {
  if (!window_) return fail("window destroyed");
  return window_;
}

int GtkHostWindow::scale() const {
  if (!window_) return 1;
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

GdkWindowState GtkHostWindow::gdk_state() const {
  GdkWindow* gdk_window = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  return gdk_window ? gdk_window_get_state(gdk_window) : static_cast<GdkWindowState>(0);
}

void GtkHostWindow::emit(const WindowEvent& event) { listeners_.deliver(event); }

ListenerId GtkHostWindow::on_event(std::function<void(const WindowEvent&)> handler) {
  return listeners_.add(std::move(handler));
}

// --- Signals ---------------------------------------------------------------------------------

gboolean GtkHostWindow::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto self = static_cast<GtkHostWindow*>(data)->shared_from_this();
  self->emit(event_of(WindowEventKind::CloseRequested));
  gtk_widget_destroy(widget);
  return TRUE;
}

void GtkHostWindow::on_destroy(GtkWidget* widget, gpointer data) {
  // Destroyed listeners may drop the last reference to this object; keep it for the handler.
  auto self = static_cast<GtkHostWindow*>(data)->shared_from_this();
  self->file_drop_.reset();
  g_signal_handlers_disconnect_by_data(widget, data);
  if (self->view_) {
    g_signal_handlers_disconnect_by_data(self->view_, data);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(self->view_), data);
  }
  if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->emit(event_of(WindowEventKind::Destroyed));
}

gboolean GtkHostWindow::on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer data) {
  auto self = static_cast<GtkHostWindow*>(data)->shared_from_this();
  // A Wayland client is never told where its window is: what GTK would say is made up. Its
  // sizes are reported once GTK has laid the window out (on_allocate).
  if (!self->knows_position()) return FALSE;
  int factor = self->scale();
  // The event holds the client area's place as of this configure: the window manager's own
  // report after a move, or the place when the event was read. The window system, asked now,
  // tells where the window is by the time the event is handled, which after a quick maximize is
  // the maximized place: the move would be lost. The frame's offset from the client area is
  // read now too, but kept only while the client is still where the event says; otherwise the
  // window has changed since (a maximize may also take the border away), and the offset last
  // seen in step with the events holds.
  const PhysicalPosition client{configure->x * factor, configure->y * factor};
  auto inner = self->inner_position();
  auto outer = self->outer_position();
  if (inner && outer && (*inner == client || !self->have_frame_offset_)) {
    self->frame_offset_ = PhysicalPosition{inner->x - outer->x, inner->y - outer->y};
    self->have_frame_offset_ = true;
  }
  // Before the window is mapped, X11 reports the places it has on its way: where the program
  // asked for it before the window manager took it, then inside a frame not yet placed (at 0,0
  // under openbox), then the place. None is a place on the screen; the map reports the one the
  // window has then.
  if (self->mapped_) self->report_position({client.x - self->frame_offset_.x, client.y - self->frame_offset_.y});
  // On X11 the size is reported with the configure itself: a maximize that follows at once must
  // not hide the resize before it.
  if (auto size = self->inner_size()) self->report_size(*size);
  return FALSE;
}

void GtkHostWindow::on_allocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  auto self = static_cast<GtkHostWindow*>(data)->shared_from_this();
  if (self->knows_position()) return;  // X11: reported with the configure
  // On Wayland the web view's allocation is the inner size, without what GTK draws around it
  // (title bar, shadows). GTK lays the view out after it has taken in the compositor's configure
  // and the state change that came with it, so what GTK subtracts for a maximized or a normal
  // window, and "maximized" itself, are up to date here; at the configure they are not yet.
  int factor = self->scale();
  PhysicalSize size{static_cast<uint32_t>(std::max(0, allocation->width) * factor),
                    static_cast<uint32_t>(std::max(0, allocation->height) * factor)};
  if (size.width <= 1 && size.height <= 1) return;  // not laid out yet
  self->report_size(size);
}

gboolean GtkHostWindow::on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto self = static_cast<GtkHostWindow*>(data)->shared_from_this();
  self->mapped_ = true;
  if (!self->knows_position()) return FALSE;
  if (auto outer = self->outer_position()) self->report_position(*outer);
  return FALSE;
}

gboolean GtkHostWindow::on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkHostWindow*>(data)->mapped_ = false;
  return FALSE;
}

void GtkHostWindow::report_position(PhysicalPosition position) {
  bool first = !have_position_;
  have_position_ = true;
  if (!first && position == last_position_) return;
  last_position_ = position;
  WindowEvent moved = event_of(WindowEventKind::Moved);
  moved.position = position;
  emit(moved);
}

void GtkHostWindow::report_size(PhysicalSize size) {
  bool first = !have_size_;
  have_size_ = true;
  if (!first && size == last_size_) return;
  last_size_ = size;
  WindowEvent resized = event_of(WindowEventKind::Resized);
  resized.size = size;
  emit(resized);
}

gboolean GtkHostWindow::on_focus_in(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto self = static_cast<GtkHostWindow*>(data)->shared_from_this();
  // The user has come to the window that asked for attention.
  gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
  self->emit(event_of(WindowEventKind::Focused));
  return FALSE;
}

gboolean GtkHostWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto self = static_cast<GtkHostWindow*>(data)->shared_from_this();
  self->emit(event_of(WindowEventKind::Blurred));
  return FALSE;
}

void GtkHostWindow::on_scale(GObject*, GParamSpec*, gpointer data) {
  auto self = static_cast<GtkHostWindow*>(data)->shared_from_this();
  WindowEvent event = event_of(WindowEventKind::ScaleFactorChanged);
  event.scale_factor = self->scale();
  event.size = self->inner_size().value_or(PhysicalSize{});
  self->emit(event);
}

void GtkHostWindow::on_theme(GObject*, GParamSpec*, gpointer data) {
  auto self = static_cast<GtkHostWindow*>(data)->shared_from_this();
  Theme now = desktop_theme();
  if (now == self->theme_) return;
  self->theme_ = now;
  WindowEvent event = event_of(WindowEventKind::ThemeChanged);
  event.theme = now;
  self->emit(event);
}

void GtkHostWindow::on_realize(GtkWidget*, gpointer data) { static_cast<GtkHostWindow*>(data)->apply_window_functions(); }

void GtkHostWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto self = static_cast<GtkHostWindow*>(data)->shared_from_this();
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The channel carries text (JSON message records); anything else is not a message of ours.
  if (!value || !jsc_value_is_string(value) || !self->setup_.on_message) return;
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  // WebKitGTK does not tell the sender: the top page's address is the closest it knows.
  self->setup_.on_message(self, std::move(message), self->url());
}

void GtkHostWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  auto self = static_cast<GtkHostWindow*>(data)->shared_from_this();
  std::string_view how;
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:  // a signal from outside (the OOM killer, kill) included
      how = "crashed or was killed";
      break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      how = "exceeded its memory limit";
      break;
    default:  // ended by the program itself: nothing was lost
      return;
  }
  // Whatever is still on its way to the page it ran (answers, channel messages, fetches) must
  // not run in the page that takes its place.
  self->page_generation_.fetch_add(1);
  auto decision = self->recovery_.web_process_ended(how, self->url());
  // The log facade writes nothing unless a sink is installed; G_MESSAGES_DEBUG=fenmar-desktop
  // shows the same text.
  if (const auto* give_up = std::get_if<WebProcessRecovery::GiveUp>(&decision)) {
    log::warn(kLogTarget, "{}", give_up->log_text);
    g_log("fenmar-desktop", G_LOG_LEVEL_DEBUG, "%s", give_up->log_text.c_str());
    return;
  }
  const auto& reload = std::get<WebProcessRecovery::Reload>(decision);
  log::info(kLogTarget, "{}", reload.log_text);
  g_log("fenmar-desktop", G_LOG_LEVEL_DEBUG, "%s", reload.log_text.c_str());
  // From the main loop, once WebKit has finished telling everyone about the old process.
  std::weak_ptr<GtkHostWindow> weak = self;
  post_to_main([weak, url = reload.url] {
    auto window = weak.lock();
    if (window && window->view_) webkit_web_view_load_uri(window->view_, url.c_str());
  });
}

// --- Queries ---------------------------------------------------------------------------------

Result<PhysicalSize> GtkHostWindow::inner_size() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  int width = 0, height = 0;
  // The window's size as the window system last reported it, without what GTK draws around the
  // client area (on Wayland the title bar and shadows). The web view's allocation would follow
  // only at the next layout: a close right after a resize would still find the old size.
  gtk_window_get_size(*window, &width, &height);
  int factor = scale();
  return PhysicalSize{static_cast<uint32_t>(width * factor), static_cast<uint32_t>(height * factor)};
}

Result<PhysicalSize> GtkHostWindow::outer_size() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(*window));
  if (!gdk_window) return inner_size();
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  int factor = scale();
  return PhysicalSize{static_cast<uint32_t>(frame.width * factor), static_cast<uint32_t>(frame.height * factor)};
}

bool GtkHostWindow::knows_position() const {
  GdkDisplay* display = window_ ? gtk_widget_get_display(GTK_WIDGET(window_)) : gdk_display_get_default();
  return !(display && GDK_IS_WAYLAND_DISPLAY(display));
}

Result<PhysicalPosition> GtkHostWindow::inner_position() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  if (!knows_position()) return fail(std::string(kPositionUnknown));
  int x = 0, y = 0;
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(*window))) {
    gdk_window_get_origin(gdk_window, &x, &y);
  } else {
    gtk_window_get_position(*window, &x, &y);
  }
  int factor = scale();
  return PhysicalPosition{x * factor, y * factor};
}

Result<PhysicalPosition> GtkHostWindow::outer_position() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  if (!knows_position()) return fail(std::string(kPositionUnknown));
  int x = 0, y = 0;
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(*window))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(*window, &x, &y);
  }
  int factor = scale();
  return PhysicalPosition{x * factor, y * factor};
}

Result<bool> GtkHostWindow::is_maximized() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // The window system's state, as soon as it changes: GTK's own flag follows only once the
  // state-change event has been delivered, after the configure of the maximize has been handled.
  if (gtk_widget_get_realized(GTK_WIDGET(*window))) return (gdk_state() & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return static_cast<bool>(gtk_window_is_maximized(*window));
}

Result<bool> GtkHostWindow::is_minimized() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return (gdk_state() & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkHostWindow::is_fullscreen() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return (gdk_state() & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> GtkHostWindow::is_decorated() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return static_cast<bool>(gtk_window_get_decorated(*window));
}

Result<bool> GtkHostWindow::is_visible() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(*window)));
}

Result<bool> GtkHostWindow::is_focused() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return static_cast<bool>(gtk_window_is_active(*window));
}

Result<bool> GtkHostWindow::is_resizable() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return static_cast<bool>(gtk_window_get_resizable(*window));
}

Result<bool> GtkHostWindow::is_maximizable() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return maximizable_;
}

Result<bool> GtkHostWindow::is_minimizable() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return minimizable_;
}

Result<bool> GtkHostWindow::is_closable() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return static_cast<bool>(gtk_window_get_deletable(*window));
}

Result<bool> GtkHostWindow::is_always_on_top() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return always_on_top_;
}

Result<bool> GtkHostWindow::is_enabled() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(*window)));
}

Result<std::string> GtkHostWindow::title() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  const char* text = gtk_window_get_title(*window);
  return std::string(text ? text : "");
}

Result<double> GtkHostWindow::scale_factor() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return static_cast<double>(scale());
}

Result<Theme> GtkHostWindow::theme() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return theme_;
}

Result<std::vector<Monitor>> GtkHostWindow::available_monitors() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return all_monitors(gtk_widget_get_display(GTK_WIDGET(*window)));
}

Result<std::optional<Monitor>> GtkHostWindow::current_monitor() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(*window));
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(*window))) {
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
      if (gdk_display_get_monitor(display, i) == monitor) return std::optional<Monitor>(describe_monitor(monitor, i));
  }
  auto position = outer_position();
  if (!position) return std::unexpected(position.error());
  return monitor_at(display, position->x, position->y);
}

Result<std::optional<Monitor>> GtkHostWindow::primary_monitor() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return gtk::primary_monitor(gtk_widget_get_display(GTK_WIDGET(*window)));
}

Result<std::optional<Monitor>> GtkHostWindow::monitor_from_point(double x, double y) const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return monitor_at(gtk_widget_get_display(GTK_WIDGET(*window)), x, y);
}

Result<PhysicalPosition> GtkHostWindow::cursor_position() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(*window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  int factor = scale();
  return PhysicalPosition{x * factor, y * factor};
}

// --- Operations ------------------------------------------------------------------------------

Result<void> GtkHostWindow::show() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_widget_show_all(GTK_WIDGET(*window));
  return {};
}

Result<void> GtkHostWindow::hide() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_widget_hide(GTK_WIDGET(*window));
  return {};
}

Result<void> GtkHostWindow::set_focus() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // Presenting a minimised window would restore it. It stays as the user left it and asks for
  // attention instead (its taskbar entry flashes) until the user comes to it.
  if (gdk_state() & GDK_WINDOW_STATE_ICONIFIED) {
    gtk_window_set_urgency_hint(*window, TRUE);
    return {};
  }
  gtk_window_present(*window);
  return {};
}

Result<void> GtkHostWindow::maximize() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_window_maximize(*window);
  return {};
}

Result<void> GtkHostWindow::unmaximize() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_window_unmaximize(*window);
  return {};
}

Result<void> GtkHostWindow::minimize() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_window_iconify(*window);
  return {};
}

Result<void> GtkHostWindow::unminimize() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_window_deiconify(*window);
  return {};
}

Result<void> GtkHostWindow::set_fullscreen(bool fullscreen) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  if (fullscreen) {
    gtk_window_fullscreen(*window);
  } else {
    gtk_window_unfullscreen(*window);
  }
  return {};
}

Result<void> GtkHostWindow::set_decorations(bool decorated) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_window_set_decorated(*window, decorated);
  return {};
}

Result<void> GtkHostWindow::set_title(std::string_view title) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_window_set_title(*window, std::string(title).c_str());
  return {};
}

Result<void> GtkHostWindow::set_inner_size(PhysicalSize size) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  int factor = scale();
  gtk_window_resize(*window, std::max(1, logical(size.width, factor)), std::max(1, logical(size.height, factor)));
  return {};
}

Result<void> GtkHostWindow::set_outer_position(PhysicalPosition position) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  if (!knows_position()) return {};  // the compositor places the window
  int factor = scale();
  // GTK places the frame's top-left corner at the given point (north-west gravity).
  gtk_window_move(*window, logical(position.x, factor), logical(position.y, factor));
  return {};
}

Result<void> GtkHostWindow::center() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  auto monitor = current_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  if (!*monitor) return fail("the window is on no monitor");
  auto outer = outer_size();
  if (!outer) return std::unexpected(outer.error());
  const Monitor& area = **monitor;
  int32_t x = area.work_position.x + (static_cast<int32_t>(area.work_size.width) - static_cast<int32_t>(outer->width)) / 2;
  int32_t y =
      area.work_position.y + (static_cast<int32_t>(area.work_size.height) - static_cast<int32_t>(outer->height)) / 2;
  return set_outer_position({x, y});
}

Result<void> GtkHostWindow::start_dragging() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(*window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(*window, 1, x, y, gtk_get_current_event_time());
  return {};
}

Result<void> GtkHostWindow::close() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_window_close(*window);
  return {};
}

Result<void> GtkHostWindow::navigate(std::string_view url) {
  if (!view_) return fail("window destroyed");
  webkit_web_view_load_uri(view_, std::string(url).c_str());
  return {};
}

void GtkHostWindow::eval(std::string script) {
  std::weak_ptr<GtkHostWindow> weak = weak_from_this();
  post_to_main([weak, script = std::move(script)] {
    if (auto self = weak.lock()) self->run_script(script);
  });
}

void GtkHostWindow::eval_in_page(uint64_t generation, std::string script) {
  std::weak_ptr<GtkHostWindow> weak = weak_from_this();
  // Compared when the script is about to run: the page may be lost while it waits its turn.
  post_to_main([weak, generation, script = std::move(script)] {
    auto self = weak.lock();
    if (self && self->page_generation_.load() == generation) self->run_script(script);
  });
}

void GtkHostWindow::run_script(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::string GtkHostWindow::url() const {
  if (!view_) return {};
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

}  // namespace fenmar::host::gtk
