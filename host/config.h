#pragma once
// The shape of the compiled-in configuration: every fixed value of the program, as the host and
// the facilities read it. app/config/ fills it in once at start-up from what the build chose
// (application origin, identifier, updater key, installer kind, trusted certificate); it is
// read-only afterwards. Nothing here is read from disk or the environment.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/local_content.h"
#include "support/core/error.h"

namespace fenmar::config {

// What the running program reports about itself.
struct PackageInfo {
  std::string name;
  std::string version;  // Semantic Versioning 2.0.0 text, no pre-release or build part
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Position {
  double x = 0;
  double y = 0;
};

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { platform_default, fluent_overlay };

// One window of the window list, keyed like the host shell's window options. std::nullopt is
// "not set": the host shell's own behaviour applies. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<bool> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::optional<Position> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<nlohmann::json> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::platform_default;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;
};

struct TrayIconConfig {
  std::string id;
  std::string icon_path;
  bool icon_as_template = false;
  bool menu_on_left_click = true;
  bool show_menu_on_left_click = true;
  std::optional<std::string> title;
  std::optional<std::string> tooltip;
};

struct AppSwitches {
  bool global_page_api = false;  // the host's facility library as a page global
  bool macos_private_api = false;
  bool gtk_application_id = false;
};

enum class DispatchPattern { brownfield, isolation };

struct SecurityConfig {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool freeze_prototype = false;
  bool disable_csp_modification = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  DispatchPattern pattern = DispatchPattern::brownfield;
  std::vector<std::string> capabilities;  // empty: every compiled-in capability applies
  std::optional<nlohmann::json> headers;  // extra response headers
};

struct WebviewInstallMode {
  enum class Kind { download_bootstrapper, embed_bootstrapper, offline_installer, fixed_runtime };
  Kind kind = Kind::download_bootstrapper;
  bool silent = true;
  std::optional<std::string> fixed_runtime_path;
};

struct BundleConfig {
  std::vector<std::string> icons;
  WebviewInstallMode webview_install_mode;
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  PackageInfo package;
  std::string app_origin;  // "https://host[:port]", no path
  std::vector<WindowConfig> windows;
  TrayIconConfig tray_icon;
  AppSwitches app;
  SecurityConfig security;
  std::string frontend_dist;           // the embedded local content's source directory
  std::optional<std::string> dev_url;  // development mode only
  BundleConfig bundle;
  nlohmann::json facility_settings;  // object keyed by facility name
  std::string installer_kind;        // "deb", "msi", "nsis" or "" (none)
  std::optional<std::string> trusted_cert_pem;
  std::string local_content_scheme;  // "app": pages at app://localhost/
  std::string local_content_origin;  // "app://localhost"

  // The facility's own entry of facility_settings, or std::nullopt when it runs on defaults.
  std::optional<nlohmann::json> facility(std::string_view name) const;
};

struct Context {
  Config config;
  Image default_window_icon;
  Image tray_icon_image;
  LocalContent local_content;
};

// An image embedded by the build: width and height as little-endian 32-bit numbers, then the
// RGBA rows. The span must outlive the image (embedded data lives as long as the program).
Result<Image> parse_embedded_image(std::span<const std::uint8_t> blob, std::string_view name);

}  // namespace fenmar::config
