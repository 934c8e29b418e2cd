#pragma once
// Deep-link routing: a "fenmar" link shows the matching page of the application origin in the
// `main` window. Only the link's path and query are kept; host, user information, port and
// fragment are dropped, and the result must still lie on the application origin.
#include <optional>
#include <string>
#include <string_view>

#include "host/window.h"
#include "links/instance_guard.h"
#include "support/url/url.h"

namespace fenmar::links {

inline constexpr std::string_view kDeepLinkScheme = "fenmar";

// Where a link leads, decided without side effects.
struct RouteDecision {
  enum class Outcome { Malformed, ForeignScheme, InvalidTarget, Navigate };
  Outcome outcome;
  // Malformed and ForeignScheme: the link as given; InvalidTarget: the constructed target text;
  // Navigate: the parsed target in its normalised form.
  std::string text;
};

RouteDecision decide_route(std::string_view link, std::string_view app_origin);

// Routes one link: logs the outcome and, when it leads somewhere, asks the window's web view to
// navigate there. Nothing is reported to the caller; nothing is retried.
void route_deep_link(host::Window& main, std::string_view link, std::string_view app_origin);

}  // namespace fenmar::links
