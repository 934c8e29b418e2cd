#include "links/router.h"

#include "support/log/log.h"

namespace fenmar::links {

RouteDecision decide_route(std::string_view link, std::string_view app_origin) {
  using Outcome = RouteDecision::Outcome;
  const auto parsed = url::parse(link);
  if (!parsed) return {Outcome::Malformed, std::string(link)};
  // The parser lower-cases the scheme, so "FENMAR://x" is routed like "fenmar://x".
  if (parsed->scheme() != kDeepLinkScheme) return {Outcome::ForeignScheme, std::string(link)};

  // An opaque path ("fenmar:foo") does not begin with a slash and is glued to the origin's
  // host; the origin check below is what keeps such a target from leaving the application.
  std::string target(app_origin);
  target += parsed->pathname();
  if (const auto& query = parsed->query()) {
    target += '?';
    target += *query;
  }

  const auto origin = url::parse(app_origin);
  const auto resolved = url::parse(target);
  if (!origin || !resolved || !resolved->same_origin(*origin)) {
    return {Outcome::InvalidTarget, std::move(target)};
  }
  return {Outcome::Navigate, resolved->href()};
}

void route_deep_link(host::Window& main, std::string_view link, std::string_view app_origin) {
  const auto decision = decide_route(link, app_origin);
  switch (decision.outcome) {
    case RouteDecision::Outcome::Malformed:
      log::warn(kLogTarget, "ignoring malformed deep link: {}", decision.text);
      return;
    case RouteDecision::Outcome::ForeignScheme:
      log::warn(kLogTarget, "ignoring non-fenmar deep link: {}", decision.text);
      return;
    case RouteDecision::Outcome::InvalidTarget:
      log::warn(kLogTarget, "constructed invalid navigation URL: {}", decision.text);
      return;
    case RouteDecision::Outcome::Navigate:
      break;
  }
  log::info(kLogTarget, "navigating to deep link: {}", decision.text);
  if (auto navigated = main.navigate(decision.text); !navigated) {
    log::warn(kLogTarget, "deep-link navigation failed: {}", navigated.error().message);
  }
}

}  // namespace fenmar::links
