/*
 * Turns a link on the program's command line into an event, and that event into a route in the
 * main window. Setup reads the allowed schemes, registers the shared state and offers it the start
 * arguments. An accepted link replaces the stored one under the state's lock and then goes out as
 * a one-element array. The listener, registered separately, checks that array again before it
 * routes anything.
 */
#include "links/deep_link.h"

#include <algorithm>

#include "links/router.h"
#include "support/url/url.h"

namespace fenmar::links {

std::optional<std::string> DeepLinkState::accept(std::span<const std::string> args) {
  // Exactly one argument after the program's name counts: a link followed by a flag makes three
  // entries and is ignored. The test also guards args[1].
  if (args.size() != 2) return std::nullopt;
  const auto parsed = url::parse(args[1]);
  // The scheme must equal a configured entry exactly, so an empty list accepts nothing. A refusal
  // leaves the earlier link in place.
  if (!parsed || std::ranges::find(schemes_, parsed->scheme()) == schemes_.end()) {
    return std::nullopt;
  }
  std::string href = parsed->href();
  std::lock_guard lock(mutex_);
  current_ = std::vector<std::string>{href};
  return href;
}

std::optional<std::vector<std::string>> DeepLinkState::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

// Absent settings mean no schemes, but a wrong shape is an error: "desktop": null gives an empty
// list, "schemes": null fails, and ["a", 1] fails as a whole.
Result<std::vector<std::string>> desktop_schemes(const std::optional<nlohmann::json>& settings) {
  if (!settings || settings->is_null()) return std::vector<std::string>{};
  const auto invalid = [] {
    return fail("deep-link settings: \"desktop\" must be an object with a \"schemes\" list of texts");
  };
  if (!settings->is_object()) return invalid();
  const auto desktop = settings->find("desktop");
  if (desktop == settings->end() || desktop->is_null()) return std::vector<std::string>{};
  if (!desktop->is_object()) return invalid();
  const auto schemes = desktop->find("schemes");
  if (schemes == desktop->end()) return std::vector<std::string>{};
  if (!schemes->is_array()) return invalid();
  std::vector<std::string> out;
  for (const auto& scheme : *schemes) {
    if (!scheme.is_string()) return invalid();
    out.push_back(scheme.get<std::string>());
  }
  return out;
}

bool accept_command_line(host::App& app, std::span<const std::string> args) {
  const auto state = app.state<DeepLinkState>();
  if (!state) return false;
  // Emitted outside the state's lock: a listener may read the current link again.
  const auto accepted = state->accept(args);
  if (!accepted) return false;
  app.emit(kNewUrlEvent, host::PageJson::array({*accepted}));
  return true;
}

host::Facility deep_link_facility() {
  host::Facility facility;
  facility.name = std::string(kDeepLinkFacility);
  facility.setup = [](host::App& app) -> Result<void> {
    auto schemes = desktop_schemes(app.config().facility(kDeepLinkFacility));
    if (!schemes) return std::unexpected(schemes.error());
    // Must come before accept_command_line, which looks the state up in the app and returns false
    // without it.
    app.manage(std::make_shared<DeepLinkState>(std::move(*schemes)));
    accept_command_line(app, app.args());
    return {};
  };
  facility.commands.emplace("get_current", [](host::Invocation call) {
    const auto state = call.app ? call.app->state<DeepLinkState>() : nullptr;
    const auto current = state ? state->current() : std::nullopt;
    call.responder->resolve(current ? host::PageJson(*current) : host::PageJson(nullptr));
  });
  return facility;
}

void handle_new_url(host::App& app, const host::PageJson& payload) {
  if (!payload.is_array()) return;
  // One bad entry drops the whole payload, though only the first is routed.
  for (const auto& item : payload) {
    if (!item.is_string() || !url::parse(item.get_ref<const std::string&>())) return;
  }
  const auto main = app.window("main");
  if (!main || payload.empty()) return;
  route_deep_link(*main, payload[0].get_ref<const std::string&>(), app.config().app_origin);
}

void register_new_url_listener(const std::shared_ptr<host::App>& app) {
  // A strong pointer captured in the app's own listener could keep the app alive.
  std::weak_ptr<host::App> weak = app;
  app->listen(std::string(kNewUrlEvent), [weak](const host::PageJson& payload) {
    if (const auto app = weak.lock()) handle_new_url(*app, payload);
  });
}

}  // namespace fenmar::links
