#include "host/gtk/tray_icon.h"

#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <string>

namespace fenmar::host::gtk {

namespace {

// Without a status notifier host an indicator falls back to an X11 notification-area icon.
// That exists only on X11; elsewhere (Wayland) it fails with critical messages at start and
// exit. This indicator has no fallback: without a host it simply stays unseen, and shows as soon
// as a host appears.
struct QuietIndicator {
  AppIndicator parent;
};
struct QuietIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(QuietIndicator, quiet_indicator, APP_INDICATOR_TYPE)

GtkStatusIcon* no_fallback(AppIndicator*) { return nullptr; }
void no_unfallback(AppIndicator*, GtkStatusIcon*) {}

void quiet_indicator_class_init(QuietIndicatorClass* klass) {
  klass->parent_class.fallback = no_fallback;
  klass->parent_class.unfallback = no_unfallback;
}
void quiet_indicator_init(QuietIndicator*) {}

AppIndicator* new_indicator(const std::string& id, const std::filesystem::path& image) {
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display))
    return app_indicator_new(id.c_str(), image.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  return APP_INDICATOR(g_object_new(quiet_indicator_get_type(), "id", id.c_str(), "category", "ApplicationStatus",
                                    "icon-name", image.c_str(), nullptr));
}

}  // namespace

Result<void> TrayIcon::check_image(const config::Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    return fail("the tray icon image is damaged: " + std::to_string(image.rgba.size()) + " bytes for " +
                std::to_string(image.width) + "x" + std::to_string(image.height) + " RGBA");
  }
  return {};
}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const config::TrayIconConfig& definition,
                                                   const config::Image& image,
                                                   const std::filesystem::path& folder,
                                                   std::string_view identifier) {
  if (auto valid = check_image(image); !valid) return std::unexpected(valid.error());
  // One file per process: a second instance that starts and leaves at once must not delete the
  // icon of the instance that keeps running.
  std::filesystem::path path = folder / (std::string(identifier) + "-tray-" + definition.id + "-" +
                                         std::to_string(::getpid()) + ".png");
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(image.width), static_cast<int>(image.height),
                                               static_cast<int>(image.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  // The file lives only as long as the process and is read once by the status host: the fastest
  // compression keeps its writing off the start-up time.
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, "compression", "1", nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = "cannot write the tray icon image " + path.string() + ": " +
                          (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return fail(message);
  }
  AppIndicator* indicator = new_indicator(definition.id, path);
  if (!indicator) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return fail("cannot create the tray icon");
  }
  if (definition.title) app_indicator_set_title(indicator, definition.title->c_str());
  // Indicators have no tooltip of their own; the title is what a status host shows on hover.
  else if (definition.tooltip) app_indicator_set_title(indicator, definition.tooltip->c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<TrayIcon>(new TrayIcon(indicator, std::move(path)));
}

TrayIcon::TrayIcon(void* indicator, std::filesystem::path image_path)
    : indicator_(indicator), image_path_(std::move(image_path)) {}

TrayIcon::~TrayIcon() {
  auto* indicator = static_cast<AppIndicator*>(indicator_);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator);
  std::error_code ignored;
  std::filesystem::remove(image_path_, ignored);
}

}  // namespace fenmar::host::gtk
