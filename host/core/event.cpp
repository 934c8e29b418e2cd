/*
 * Carries events between the host and its pages. The listen command records a listener in the
 * app's EventRegistry and writes a matching entry into the calling page under the same id;
 * unlisten undoes both halves. The emit commands go through App, whose page sink, installed by the
 * facility's setup, ends in deliver_to_pages: it asks the registry for matching ids and evaluates
 * one script per page. Window events reach deliver_to_pages directly. Setup has to run before the
 * commands, since they take the registry from the app's state.
 */
#include "host/core/event.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "host/app.h"
#include "host/core/args.h"
#include "host/core/json_values.h"
#include "host/core/page_script.h"

namespace fenmar::host::core {
namespace {

// Globals the generated scripts use inside a page. listen_script also spells the registry's name
// out as a string literal, so a change here has to be made there too.
constexpr std::string_view kRegistryGlobal = "window.__internal_unstable_listeners_object_id__";
constexpr std::string_view kDeliveryGlobal = "window.__internal_unstable_listeners_function_id__";
constexpr std::string_view kInternalsGlobal = "window.__FENMAR_EVENT_INTERNALS__";

// One table serves both directions, read_event_target and to_json, so a kind keeps the same name
// in and out. labelled decides whether a label is demanded on reading and written on output. The
// error text in read_event_target lists the names separately and must follow any addition.
struct KindName {
  EventTarget::Kind kind;
  std::string_view name;
  bool labelled;
};
constexpr std::array<KindName, 6> kKinds = {{
    {EventTarget::Kind::any, "Any", false},
    {EventTarget::Kind::any_label, "AnyLabel", true},
    {EventTarget::Kind::app, "App", false},
    {EventTarget::Kind::window, "Window", true},
    {EventTarget::Kind::webview, "Webview", true},
    {EventTarget::Kind::webview_window, "WebviewWindow", true},
}};

const KindName& kind_name(EventTarget::Kind kind) {
  for (const auto& entry : kKinds)
    if (entry.kind == kind) return entry;
  // A kind without a table entry is treated as Any, without a label.
  return kKinds[0];
}

bool labelled(EventTarget::Kind kind) { return kind_name(kind).labelled; }

std::shared_ptr<EventRegistry> registry_of(App& app) { return app.state<EventRegistry>(); }

// All three arguments are read before anything is stored, so a rejected call leaves no listener
// behind.
void listen(Invocation invocation) {
  CommandArgs args(invocation);
  auto event = args.required_with<std::string>("event", read_event_name);
  if (!event) return invocation.responder->reject(event.error().message);
  auto target = args.required_with<EventTarget>("target", read_event_target);
  if (!target) return invocation.responder->reject(target.error().message);
  auto handler = args.required<uint32_t>("handler");
  if (!handler) return invocation.responder->reject(handler.error().message);
  auto registry = registry_of(*invocation.app);
  // The registry comes first because it assigns the id that the page's entry is filed under. The
  // listener is stored with the caller's webview label, which later selects the page to deliver
  // to.
  uint32_t id = registry->add({*event, *target, invocation.webview_label, *handler});
  invocation.window->eval(listen_script(*event, id, *target, *handler));
  invocation.responder->resolve(PageJson(id));
}

void unlisten(Invocation invocation) {
  CommandArgs args(invocation);
  auto event = args.required_with<std::string>("event", read_event_name);
  if (!event) return invocation.responder->reject(event.error().message);
  auto id = args.required<uint32_t>("eventId");
  if (!id) return invocation.responder->reject(id.error().message);
  auto removed = registry_of(*invocation.app)->remove(*event, *id);
  // The page entry lives in the page that listened, which is usually the caller.
  std::shared_ptr<Window> page = invocation.window;
  // With no registry match the caller stays the page, and its script still runs. If the listening
  // window no longer exists, page is null, the script is skipped and the command still resolves.
  if (removed && removed->webview != invocation.webview_label) page = invocation.app->window(removed->webview);
  if (page) page->eval(unlisten_script(*event, *id));
  invocation.responder->resolve(PageJson());
}

void emit(Invocation invocation) {
  CommandArgs args(invocation);
  auto event = args.required_with<std::string>("event", read_event_name);
  if (!event) return invocation.responder->reject(event.error().message);
  // An absent payload and an explicit null both arrive as an empty optional, and listeners get
  // JSON null for either.
  auto payload = args.optional<nlohmann::json>("payload");
  if (!payload) return invocation.responder->reject(payload.error().message);
  // Host listeners first, then every page (through the sink this facility installed).
  invocation.app->emit(*event, payload->value_or(nlohmann::json()));
  invocation.responder->resolve(PageJson());
}

void emit_to(Invocation invocation) {
  CommandArgs args(invocation);
  auto target = args.required_with<EventTarget>("target", read_event_target);
  if (!target) return invocation.responder->reject(target.error().message);
  auto event = args.required_with<std::string>("event", read_event_name);
  if (!event) return invocation.responder->reject(event.error().message);
  auto payload = args.optional<nlohmann::json>("payload");
  if (!payload) return invocation.responder->reject(payload.error().message);
  // The host's own listeners whose target matches first, then the pages' (through the sink).
  invocation.app->emit_to(*target, *event, payload->value_or(nlohmann::json()));
  invocation.responder->resolve(PageJson());
}


}  // namespace

// The accepted characters are compared as ASCII ranges, so the result does not depend on the
// locale and accented letters are refused. An empty name passes, because all_of holds for an empty
// range.
bool valid_event_name(std::string_view name) {
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

Result<std::string> read_event_name(const nlohmann::json& value) {
  auto name = ArgReader<std::string>::read(value);
  if (!name) return name;
  if (!valid_event_name(*name))
    return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + *name);
  return name;
}

Result<EventTarget> read_event_target(const nlohmann::json& value) {
  if (!value.is_object()) return fail(fmt::format("invalid type: {}, expected an event target", describe_json(value)));
  auto kind = value.find("kind");
  if (kind == value.end()) return fail("missing field `kind`");
  if (!kind->is_string()) return fail(fmt::format("invalid type: {}, expected a string", describe_json(*kind)));
  const auto name = kind->get<std::string>();
  auto entry = std::ranges::find(kKinds, name, &KindName::name);
  if (entry == kKinds.end())
    return fail(fmt::format(
        "unknown variant `{}`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`",
        name));
  // A label sent with an unlabelled kind is ignored: kind "App" with label "x" gives an App target
  // with an empty label, while kind "Window" without a label is an error.
  EventTarget target{.kind = entry->kind, .label = {}};
  if (entry->labelled) {
    auto label = value.find("label");
    if (label == value.end()) return fail("missing field `label`");
    if (!label->is_string()) return fail(fmt::format("invalid type: {}, expected a string", describe_json(*label)));
    target.label = label->get<std::string>();
  }
  return target;
}

PageJson to_json(const EventTarget& target) {
  PageJson json = {{"kind", kind_name(target.kind).name}};
  if (labelled(target.kind)) json["label"] = target.label;
  return json;
}

// Maps a native window event to the name and payload pages see. Kinds that carry no data use the
// default null payload; a resize carries the size, and a drop carries both the paths and the
// position.
std::pair<std::string, PageJson> window_event(const WindowEvent& event) {
  auto named = [](std::string_view name, PageJson payload = nullptr) {
    return std::make_pair(fmt::format("{}{}", kHostEventPrefix, name), std::move(payload));
  };
  switch (event.kind) {
    case WindowEventKind::Resized:
      return named("resize", to_json(event.size));
    case WindowEventKind::Moved:
      return named("move", to_json(event.position));
    case WindowEventKind::CloseRequested:
      return named("close-requested");
    case WindowEventKind::Destroyed:
      return named("destroyed");
    case WindowEventKind::Focused:
      return named("focus");
    case WindowEventKind::Blurred:
      return named("blur");
    case WindowEventKind::ScaleFactorChanged:
      return named("scale-change", {{"scaleFactor", event.scale_factor}, {"size", to_json(event.size)}});
    case WindowEventKind::ThemeChanged:
      return named("theme-changed", event.theme == Theme::Dark ? "dark" : "light");
    case WindowEventKind::DragEnter:
      return named("drag-enter", {{"paths", event.paths}, {"position", to_json(event.position)}});
    case WindowEventKind::DragOver:
      return named("drag-over", {{"position", to_json(event.position)}});
    case WindowEventKind::DragDrop:
      return named("drag-drop", {{"paths", event.paths}, {"position", to_json(event.position)}});
    case WindowEventKind::DragLeave:
      return named("drag-leave");
  }
  return named("unknown");
}

uint32_t EventRegistry::add(Listener listener) {
  std::lock_guard lock(mutex_);
  // Taken under the same lock as the insertion, so two threads adding at once get different ids.
  uint32_t id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

std::optional<EventRegistry::Listener> EventRegistry::remove(std::string_view event, uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(id);
  // The event name has to match as well as the id: if id 7 was added for "a", a request to remove
  // 7 for "b" changes nothing.
  if (it == listeners_.end() || it->second.event != event) return std::nullopt;
  // Moved out before erase() destroys the entry; unlisten needs the webview label from it.
  Listener removed = std::move(it->second);
  listeners_.erase(it);
  return removed;
}

void EventRegistry::remove_webview(std::string_view webview) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [webview](const auto& entry) { return entry.second.webview == webview; });
}

// Groups the ids by webview, so a page with several matching listeners gets them in one script.
// The result is a copy, so the lock is released before any script is evaluated.
std::map<std::string, std::vector<uint32_t>> EventRegistry::matching(std::string_view event,
                                                                     const EventTarget& target) const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::vector<uint32_t>> result;
  for (const auto& [id, listener] : listeners_)
    if (listener.event == event && target_matches(listener.target, target))
      result[listener.webview].push_back(id);
  return result;
}

// Builds the page's half of a registration: for event "a", id 5 and handler 9, the table for "a"
// gets a property 5 holding the target and handlerId 9. The registry and the event's table are
// created on first use and kept afterwards, so earlier listeners survive. Doubled braces are fmt's
// escape for literal ones.
std::string listen_script(std::string_view event, uint32_t id, const EventTarget& target, uint32_t handler) {
  // The event name is safe inside single quotes: the name rule allows no quote or backslash.
  // The registry and its tables have no prototype and only own entries count, so any name the
  // rule allows ("__proto__", "constructor") is just a name.
  return fmt::format(
      "(function () {{"
      " const own = Object.prototype.hasOwnProperty;"
      " if (!own.call(window, '__internal_unstable_listeners_object_id__'))"
      " Object.defineProperty(window, '__internal_unstable_listeners_object_id__', {{ value: Object.create(null) }});"
      " const listeners = {0};"
      " if (!own.call(listeners, '{1}'))"
      " Object.defineProperty(listeners, '{1}', {{ value: Object.create(null), enumerable: true, configurable: true }});"
      " Object.defineProperty(listeners['{1}'], {2}, {{ value: {{ target: {3}, handlerId: {4} }},"
      " enumerable: true, configurable: true }});"
      " }})();",
      kRegistryGlobal, event, id, script_json(to_json(target)), handler);
}

// The leading && makes the script do nothing in a page where the internals object is not defined.
std::string unlisten_script(std::string_view event, uint32_t id) {
  return fmt::format("{0} && {0}.unregisterListener('{1}', {2});", kInternalsGlobal, event, id);
}

// Ids 3 and 7 end up as the array [3, 7] in a single call. Like unlisten_script, it does nothing
// where the delivery function is missing. The event name is put between quotes unescaped, so
// callers must have checked it with valid_event_name.
std::string emit_script(std::string_view event, const PageJson& payload, const std::vector<uint32_t>& ids) {
  return fmt::format("{0} && {0}({{ event: '{1}', payload: {2} }}, [{3}]);", kDeliveryGlobal, event,
                     script_json(payload), fmt::join(ids, ", "));
}

void deliver_to_pages(App& app, std::string_view event, const PageJson& payload, const EventTarget& target) {
  auto registry = registry_of(app);
  // Names that could break out of the script's quotes never reach a page, whoever emits them.
  if (!registry || !valid_event_name(event)) return;
  // A webview whose window can no longer be found is skipped, and the remaining pages still get
  // the event.
  for (const auto& [webview, ids] : registry->matching(event, target))
    if (auto window = app.window(webview)) window->eval(emit_script(event, payload, ids));
}

Facility event_facility() {
  Facility facility;
  facility.name = "event";
  facility.setup = [](App& app) -> Result<void> {
    app.manage(std::make_shared<EventRegistry>());
    // The sink is handed to the app itself, so it captures a weak pointer; a shared one would form
    // a cycle and keep the app alive. weak_from_this() needs an App owned by a shared_ptr, which
    // Builder::build creates before it runs setup.
    std::weak_ptr<App> weak = app.weak_from_this();
    app.set_page_event_sink([weak](std::string_view event, const PageJson& payload, const EventTarget& target) {
      if (auto app = weak.lock()) deliver_to_pages(*app, event, payload, target);
    });
    return {};
  };
  facility.commands.emplace("listen", listen);
  facility.commands.emplace("unlisten", unlisten);
  facility.commands.emplace("emit", emit);
  facility.commands.emplace("emit_to", emit_to);
  facility.on_window_created = [](App& app, Window& window) {
    std::weak_ptr<App> weak = app.weak_from_this();
    // Copied so that the callback does not rely on the Window reference after this hook returns.
    std::string label = window.label();
    window.on_event([weak, label](const WindowEvent& event) {
      auto app = weak.lock();
      if (!app) return;
      auto [name, payload] = window_event(event);
      // Goes straight to the pages with this window as target, not through app.emit.
      deliver_to_pages(*app, name, payload, EventTarget{EventTarget::Kind::window, label});
      // Cleanup follows the delivery, so listeners registered by this webview are still in the
      // registry when the destroyed event is matched.
      if (event.kind == WindowEventKind::Destroyed)
        if (auto registry = registry_of(*app)) registry->remove_webview(label);
    });
    PageJson payload = {{"label", label}};
    app.emit(fmt::format("{}window-created", kHostEventPrefix), payload);
    app.emit(fmt::format("{}webview-created", kHostEventPrefix), payload);
  };
  return facility;
}

}  // namespace fenmar::host::core
