// The application facility: what the program says about itself.
#include "host/app.h"
#include "host/core/core.h"
#include "host/core/sync_command.h"

namespace fenmar::host::core {
namespace {

template <class Value>
CommandHandler answer(Value value) {
  return sync_command([value](const Invocation& invocation) -> Result<CommandValue> {
    return CommandValue(PageJson(value(invocation.app->config())));
  });
}

}  // namespace

Facility app_facility() {
  Facility facility;
  facility.name = "app";
  auto& c = facility.commands;
  c.emplace("name", answer([](const config::Config& config) { return config.package.name; }));
  c.emplace("version", answer([](const config::Config& config) { return config.package.version; }));
  c.emplace("identifier", answer([](const config::Config& config) { return config.identifier; }));
  // The host shell is built with the program, so its version is the program's.
  c.emplace("host_version", answer([](const config::Config& config) { return config.version; }));
  c.emplace("bundle_type", answer([](const config::Config& config) {
    return config.installer_kind.empty() ? PageJson() : PageJson(config.installer_kind);
  }));
  c.emplace("supports_multiple_windows", answer([](const config::Config&) { return true; }));
  // Listeners of the mobile platforms' application events.
  for (const char* command : {"register_listener", "remove_listener"})
    c.emplace(command, sync_command([command](const Invocation&) -> Result<CommandValue> {
      return std::unexpected(not_supported("app", command));
    }));
  return facility;
}

}  // namespace fenmar::host::core
