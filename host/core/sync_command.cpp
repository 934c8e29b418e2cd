/*
 * Turns a handler that returns its result into a command that settles the page's call before
 * returning, and supplies the window lookup and the rejection text that such commands share.
 */
#include "host/core/sync_command.h"

#include <fmt/format.h>

#include "host/app.h"
#include "host/core/args.h"

namespace fenmar::host::core {

CommandHandler sync_command(SyncHandler handler) {
  return [handler = std::move(handler)](Invocation invocation) {
    auto result = handler(invocation);
    if (result)
      invocation.responder->resolve(std::move(*result));
    else
      invocation.responder->reject(std::move(result.error().message));
  };
}

Result<std::shared_ptr<Window>> target_window(const Invocation& invocation) {
  auto label = CommandArgs(invocation).optional<std::string>("label");
  if (!label) return std::unexpected(label.error());
  // Without a label, or with the caller's own, the calling window is the answer and the
  // application is not asked.
  if (!*label || **label == invocation.window->label()) return invocation.window;
  if (auto window = invocation.app->window(**label)) return window;
  return fail("window not found");
}

Error not_supported(std::string_view facility, std::string_view command) {
  return Error{fmt::format("plugin:{}|{} is not supported on this platform", facility, command)};
}

}  // namespace fenmar::host::core
