// The window facility: queries and operations on a window, mapped one to one onto host::Window.
#include <utility>

#include "host/app.h"
#include "host/core/args.h"
#include "host/core/core.h"
#include "host/core/json_values.h"
#include "host/core/sync_command.h"

namespace fenmar::host::core {
namespace {

using nlohmann::json;

// A query of the target window whose value converts to JSON.
template <class Query>
CommandHandler query(Query query) {
  // The callable is captured by copy because the handler is stored in the command table and runs
  // long after this function has returned.
  return sync_command([query](const Invocation& invocation) -> Result<CommandValue> {
    auto window = target_window(invocation);
    if (!window) return std::unexpected(window.error());
    auto value = query(**window);
    if (!value) return std::unexpected(value.error());
    // The overload of to_json is picked by the type the query yields, so this one template serves
    // sizes, positions, flags and titles alike. A new query needs a value type that to_json
    // accepts and a result that carries an error.
    return CommandValue(to_json(*value));
  });
}

// An operation on the target window that answers with nothing.
template <class Operation>
CommandHandler operation(Operation operation) {
  // Unlike query, this passes the Invocation on, so that an operation can read its own arguments,
  // as set_title does. The window is found first: without a target the operation is not run.
  return sync_command([operation](const Invocation& invocation) -> Result<CommandValue> {
    auto window = target_window(invocation);
    if (!window) return std::unexpected(window.error());
    auto done = operation(**window, invocation);
    if (!done) return std::unexpected(done.error());
    // Success has no value of its own, yet the call has to be answered, so a default PageJson is
    // sent.
    return CommandValue(PageJson());
  });
}

// Reads the state first and then does the opposite, handing back the result of that second call.
// If the state cannot be read, the window is left as it is and the error is returned.
Result<void> toggle_maximize(Window& window) {
  auto maximized = window.is_maximized();
  if (!maximized) return std::unexpected(maximized.error());
  return *maximized ? window.unmaximize() : window.maximize();
}

}  // namespace

// Builds the whole command table by name. The map's emplace keeps the first entry for a key, so
// registering a name a second time would be ignored without any sign; give each new command a name
// that is not yet here.
Facility window_facility() {
  Facility facility;
  facility.name = "window";
  auto& c = facility.commands;
  // The queries take the window as const, so only its const methods can be called from them;
  // anything that changes the window belongs with the operations further down.
  c.emplace("inner_size", query([](const Window& w) { return w.inner_size(); }));
  c.emplace("outer_size", query([](const Window& w) { return w.outer_size(); }));
  c.emplace("inner_position", query([](const Window& w) { return w.inner_position(); }));
  c.emplace("outer_position", query([](const Window& w) { return w.outer_position(); }));
  c.emplace("is_maximized", query([](const Window& w) { return w.is_maximized(); }));
  c.emplace("is_minimized", query([](const Window& w) { return w.is_minimized(); }));
  c.emplace("is_fullscreen", query([](const Window& w) { return w.is_fullscreen(); }));
  c.emplace("is_decorated", query([](const Window& w) { return w.is_decorated(); }));
  c.emplace("is_visible", query([](const Window& w) { return w.is_visible(); }));
  c.emplace("is_focused", query([](const Window& w) { return w.is_focused(); }));
  c.emplace("is_resizable", query([](const Window& w) { return w.is_resizable(); }));
  c.emplace("is_maximizable", query([](const Window& w) { return w.is_maximizable(); }));
  c.emplace("is_minimizable", query([](const Window& w) { return w.is_minimizable(); }));
  c.emplace("is_closable", query([](const Window& w) { return w.is_closable(); }));
  c.emplace("is_always_on_top", query([](const Window& w) { return w.is_always_on_top(); }));
  c.emplace("is_enabled", query([](const Window& w) { return w.is_enabled(); }));
  c.emplace("title", query([](const Window& w) { return w.title(); }));
  c.emplace("scale_factor", query([](const Window& w) { return w.scale_factor(); }));
  c.emplace("theme", query([](const Window& w) { return w.theme(); }));
  c.emplace("available_monitors", query([](const Window& w) { return w.available_monitors(); }));
  c.emplace("current_monitor", query([](const Window& w) { return w.current_monitor(); }));
  c.emplace("primary_monitor", query([](const Window& w) { return w.primary_monitor(); }));
  c.emplace("cursor_position", query([](const Window& w) { return w.cursor_position(); }));
  // Written out in full because query hands its callable only the window, while this command also
  // needs arguments. The checks run in the order target, x, y, and the first failure is the one
  // reported: a call that lacks both coordinates gets the error for x.
  c.emplace("monitor_from_point", sync_command([](const Invocation& invocation) -> Result<CommandValue> {
    auto window = target_window(invocation);
    if (!window) return std::unexpected(window.error());
    CommandArgs args(invocation);
    auto x = args.required<double>("x");
    if (!x) return std::unexpected(x.error());
    auto y = args.required<double>("y");
    if (!y) return std::unexpected(y.error());
    auto monitor = (*window)->monitor_from_point(*x, *y);
    if (!monitor) return std::unexpected(monitor.error());
    return CommandValue(to_json(*monitor));
  }));
  // Asks the app and not a target window, so it has no lookup that can fail. The labels come in
  // the order in which windows() yields them.
  c.emplace("get_all_windows", sync_command([](const Invocation& invocation) -> Result<CommandValue> {
    PageJson labels = PageJson::array();
    for (const auto& window : invocation.app->windows()) labels.push_back(window->label());
    return CommandValue(std::move(labels));
  }));

  // From here on the commands change the window. Most ignore the Invocation but must still accept
  // it, since operation passes it to each callable.
  c.emplace("show", operation([](Window& w, const Invocation&) { return w.show(); }));
  c.emplace("hide", operation([](Window& w, const Invocation&) { return w.hide(); }));
  c.emplace("close", operation([](Window& w, const Invocation&) { return w.close(); }));
  c.emplace("set_focus", operation([](Window& w, const Invocation&) { return w.set_focus(); }));
  c.emplace("maximize", operation([](Window& w, const Invocation&) { return w.maximize(); }));
  c.emplace("minimize", operation([](Window& w, const Invocation&) { return w.minimize(); }));
  c.emplace("toggle_maximize", operation([](Window& w, const Invocation&) { return toggle_maximize(w); }));
  // What a double click on a drag region does: like the title bar, only for a window that may
  // be maximized.
  c.emplace("internal_toggle_maximize", operation([](Window& w, const Invocation&) -> Result<void> {
    auto maximizable = w.is_maximizable();
    if (!maximizable) return std::unexpected(maximizable.error());
    // A window that may not be maximized is no error here: the call succeeds and changes nothing.
    // The plain toggle_maximize command has no such check.
    if (!*maximizable) return {};
    return toggle_maximize(w);
  }));
  c.emplace("set_title", operation([](Window& w, const Invocation& invocation) -> Result<void> {
    // A missing or unusable value returns before set_title is called, so the old title stays.
    auto value = CommandArgs(invocation).required<std::string>("value");
    if (!value) return std::unexpected(value.error());
    return w.set_title(*value);
  }));
  c.emplace("start_dragging", operation([](Window& w, const Invocation&) { return w.start_dragging(); }));

  // Mobile platforms only.
  for (const char* command : {"activity_name", "scene_identifier"})
    c.emplace(command, sync_command([command](const Invocation&) -> Result<CommandValue> {
      // The pointer is captured by value and points to a string literal, which lives as long as
      // the program, so the handler can still use it after the loop has ended.
      return std::unexpected(not_supported("window", command));
    }));
  return facility;
}

}  // namespace fenmar::host::core
