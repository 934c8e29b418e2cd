#pragma once
// A GTK window holding one WebKit web view: host::Window on GTK 3 + WebKitGTK 4.1.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/config.h"
#include "host/backend.h"
#include "host/gtk/file_drop.h"
#include "host/web_process_recovery.h"
#include "host/window.h"

namespace fenmar::host::gtk {

class GtkHostWindow final : public Window, public std::enable_shared_from_this<GtkHostWindow> {
 public:
  // Builds the window and its web view from the definition; the caller then calls start().
  // The web view belongs to the window; `view` must be a new, floating WebKitWebView.
  GtkHostWindow(const config::WindowConfig& definition, WebViewSetup setup, WebKitWebView* view, GdkPixbuf* icon);
  ~GtkHostWindow() override;
  GtkHostWindow(const GtkHostWindow&) = delete;
  GtkHostWindow& operator=(const GtkHostWindow&) = delete;

  // Connects the signals, shows the window as the definition says and loads its first page.
  void start(const config::WindowConfig& definition);

  WebKitWebView* web_view() const { return view_; }
  const WebViewSetup& setup() const { return setup_; }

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
  bool knows_position() const override;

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
  uint64_t page_generation() const override { return page_generation_.load(); }
  void eval_in_page(uint64_t generation, std::string script) override;

  ListenerId on_event(std::function<void(const WindowEvent&)> handler) override;

 private:
  Result<GtkWindow*> alive() const;
  int scale() const;
  GdkWindowState gdk_state() const;
  void emit(const WindowEvent& event);
  void report_size(PhysicalSize size);  // a Resized event when the inner size has changed
  void report_position(PhysicalPosition position);  // a Moved event when the place has changed
  void apply_window_functions();
  void install_page_setup();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer self);
  static void on_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static void on_theme(GObject*, GParamSpec*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  void run_script(const std::string& script);

  std::string label_;
  WebViewSetup setup_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<FileDrop> file_drop_;
  bool maximizable_ = true;
  bool minimizable_ = true;
  bool always_on_top_ = false;
  PhysicalSize last_size_;
  PhysicalPosition last_position_;
  bool have_position_ = false;
  // Whether the window system has mapped the window (X11: MapNotify). Until then the window is
  // on its way: the window manager has yet to frame and place it.
  bool mapped_ = false;
  bool have_size_ = false;
  // The client area's offset in its frame, as last seen in step with the configure events.
  PhysicalPosition frame_offset_;
  bool have_frame_offset_ = false;
  Theme theme_ = Theme::Light;
  WindowListeners listeners_;
  // Raised on the main thread when the web view loses its page with its web process.
  std::atomic<uint64_t> page_generation_{0};
  WebProcessRecovery recovery_;
};

// The theme the desktop asks for: dark when GTK prefers the dark variant or the theme's name
// says so.
Theme desktop_theme();

}  // namespace fenmar::host::gtk
