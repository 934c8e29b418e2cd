#pragma once
// The event facility: page listeners and emitters of application events, and the delivery of
// host events (application events, the window events under the reserved prefix) to the pages
// whose listeners match.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/event_target.h"
#include "host/facility.h"
#include "host/window.h"
#include "support/core/error.h"

namespace fenmar::host::core {

// Window and application events that the host emits carry this prefix ("fenmar-host://resize").
inline constexpr std::string_view kHostEventPrefix = "fenmar-host://";

// Event names are written into page scripts in single quotes: only alphanumerics, "-", "/",
// ":" and "_" may appear in them.
bool valid_event_name(std::string_view name);
// The reader behind the `event` argument: the name or the rule's text.
Result<std::string> read_event_name(const nlohmann::json& value);
// The reader behind a `target` argument: {"kind": ..., "label": ...}.
Result<EventTarget> read_event_target(const nlohmann::json& value);
PageJson to_json(const EventTarget& target);

// The host events of one window event: the name under the reserved prefix and its payload.
std::pair<std::string, PageJson> window_event(const WindowEvent& event);

// Listeners of every page, by id. Thread-safe.
class EventRegistry {
 public:
  struct Listener {
    std::string event;
    EventTarget target;
    std::string webview;  // the page that listens
    uint32_t handler = 0;
  };

  uint32_t add(Listener listener);
  // The listener that was removed, if there was one with this event and id.
  std::optional<Listener> remove(std::string_view event, uint32_t id);
  // Forgets every listener of a web view that is gone.
  void remove_webview(std::string_view webview);
  // The ids of each web view's listeners of `event` that an emission to `target` reaches.
  std::map<std::string, std::vector<uint32_t>> matching(std::string_view event,
                                                        const EventTarget& target) const;

 private:
  mutable std::mutex mutex_;
  uint32_t next_id_ = 1;
  std::map<uint32_t, Listener> listeners_;
};

// Page scripts of the event protocol.
std::string listen_script(std::string_view event, uint32_t id, const EventTarget& target, uint32_t handler);
std::string unlisten_script(std::string_view event, uint32_t id);
std::string emit_script(std::string_view event, const PageJson& payload, const std::vector<uint32_t>& ids);

// Runs the emit script in every page that has a matching listener.
void deliver_to_pages(App& app, std::string_view event, const PageJson& payload,
                      const EventTarget& target);

Facility event_facility();

}  // namespace fenmar::host::core
