#pragma once
// Whom an event is for, or which events a listener wants: shared by the host's own listeners
// and the pages' listeners.
#include <string>

namespace fenmar::host {

struct EventTarget {
  enum class Kind { any, any_label, app, window, webview, webview_window };
  Kind kind = Kind::any;
  std::string label;  // for any_label, window, webview, webview_window
  bool operator==(const EventTarget&) const = default;
};

// Whether an event emitted to `emitted` reaches a listener registered with `listener`.
bool target_matches(const EventTarget& listener, const EventTarget& emitted);

}  // namespace fenmar::host
