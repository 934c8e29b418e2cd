// The resources facility: the page gives back a handle it no longer needs.
#include <fmt/format.h>

#include "host/app.h"
#include "host/core/args.h"
#include "host/core/core.h"
#include "host/core/sync_command.h"

namespace fenmar::host::core {

Facility resources_facility() {
  Facility facility;
  facility.name = "resources";
  facility.commands.emplace("close", sync_command([](const Invocation& invocation) -> Result<CommandValue> {
    auto rid = CommandArgs(invocation).required<uint32_t>("rid");
    if (!rid) return std::unexpected(rid.error());
    if (!invocation.app->resources(invocation.webview_label)->close(*rid))
      return fail(fmt::format("The resource id {} is invalid.", *rid));
    return CommandValue(PageJson());
  }));
  return facility;
}

}  // namespace fenmar::host::core
