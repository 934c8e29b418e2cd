// The web view facility. Each window has exactly one web view that fills its inner area and
// carries the window's label.
#include "host/app.h"
#include "host/core/core.h"
#include "host/core/json_values.h"
#include "host/core/sync_command.h"

namespace fenmar::host::core {

// The handlers capture nothing and take the app and the window from the Invocation, so the table
// can outlive this call.
Facility webview_facility() {
  Facility facility;
  facility.name = "webview";
  auto& c = facility.commands;
  // Both fields get the same string: a window labelled main gives {"label": "main", "windowLabel":
  // "main"}. With no windows the page gets an empty array, because the list is made as an array
  // before the loop.
  c.emplace("get_all_webviews", sync_command([](const Invocation& invocation) -> Result<CommandValue> {
    PageJson list = PageJson::array();
    for (const auto& window : invocation.app->windows())
      list.push_back({{"label", window->label()}, {"windowLabel", window->label()}});
    return CommandValue(std::move(list));
  }));
  // A failed window lookup and a failed position query both go back as the error, so the page
  // never gets a made-up position.
  c.emplace("webview_position", sync_command([](const Invocation& invocation) -> Result<CommandValue> {
    auto window = target_window(invocation);
    if (!window) return std::unexpected(window.error());
    auto position = (*window)->inner_position();
    if (!position) return std::unexpected(position.error());
    return CommandValue(to_json(*position));
  }));
  c.emplace("webview_size", sync_command([](const Invocation& invocation) -> Result<CommandValue> {
    auto window = target_window(invocation);
    if (!window) return std::unexpected(window.error());
    auto size = (*window)->inner_size();
    if (!size) return std::unexpected(size.error());
    return CommandValue(to_json(*size));
  }));
  // The name stays in the table so that a call to it gets the not_supported error, which names
  // this facility and command.
  c.emplace("internal_toggle_devtools", sync_command([](const Invocation&) -> Result<CommandValue> {
    return std::unexpected(not_supported("webview", "internal_toggle_devtools"));
  }));
  return facility;
}

}  // namespace fenmar::host::core
