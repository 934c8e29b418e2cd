/*
 * Builds the start-up error text from three environment values. It first describes both display
 * systems, then collects in order those that GDK_BACKEND allows, and finally joins them into one
 * sentence. An unset, empty or "*" GDK_BACKEND means both, Wayland first.
 */
#include "host/gtk/no_display.h"

#include <algorithm>
#include <vector>

namespace fenmar::host::gtk {

namespace {

std::string where(std::string_view variable, std::optional<std::string_view> value) {
  if (!value || value->empty()) return std::string(variable) + " not set";
  return std::string(variable) + " '" + std::string(*value) + "'";
}

}  // namespace

std::string no_display_text(std::optional<std::string_view> gdk_backend,
                            std::optional<std::string_view> wayland_display,
                            std::optional<std::string_view> x11_display) {
  const std::string wayland = "Wayland (" + where("WAYLAND_DISPLAY", wayland_display) + ")";
  const std::string x11 = "X11 (" + where("DISPLAY", x11_display) + ")";
  // GTK tries Wayland first, then X11, unless GDK_BACKEND names the ones to try, in its order.
  std::vector<std::string> tried;
  bool restricted = gdk_backend && !gdk_backend->empty() && *gdk_backend != "*";
  if (!restricted) {
    tried = {wayland, x11};
  } else {
    std::string_view rest = *gdk_backend;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string_view name = rest.substr(0, comma);
      // Taking the last name leaves the rest empty, which ends the loop. "x11,wayland" thus yields
      // X11 and then Wayland.
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      const std::string* entry = name == "wayland" ? &wayland : name == "x11" ? &x11 : nullptr;
      if (name == "*") {
        // Adds only what is not listed yet: "x11,*" gives X11, then Wayland.
        for (const auto* all : {&wayland, &x11})
          if (std::find(tried.begin(), tried.end(), *all) == tried.end()) tried.push_back(*all);
      } else if (entry && std::find(tried.begin(), tried.end(), *entry) == tried.end()) {
        tried.push_back(*entry);
      }
    }
  }
  std::string text = "failed to initialize GTK: cannot open a display: ";
  // Only a restricted list can end up empty, so gdk_backend has a value here.
  if (tried.empty()) return text + "GDK_BACKEND '" + std::string(*gdk_backend) + "' names neither Wayland nor X11";
  text += "tried " + tried[0];
  // Duplicates are skipped and only two systems are known, so there is never a third entry.
  if (tried.size() > 1) text += " and " + tried[1];
  if (restricted) text += ", as GDK_BACKEND '" + std::string(*gdk_backend) + "' asks";
  return text;
}

}  // namespace fenmar::host::gtk
