#pragma once
// What start-up says when GTK opens no display: which display systems it tried, and where.
#include <optional>
#include <string>
#include <string_view>

namespace fenmar::host::gtk {

// gdk_backend, wayland_display and x11_display are GDK_BACKEND, WAYLAND_DISPLAY and DISPLAY
// (nullopt when unset).
std::string no_display_text(std::optional<std::string_view> gdk_backend,
                            std::optional<std::string_view> wayland_display,
                            std::optional<std::string_view> x11_display);

}  // namespace fenmar::host::gtk
