#include "links/instance_guard.h"

#include "links/handoff_payload.h"
#include "platform/command_line.h"

namespace fenmar::links {

InstanceGuard take_instance_guard(std::string_view identifier, const std::vector<std::string>& args,
                                  const platform::InstanceGuardOptions& options) {
  // An unreadable working directory is sent empty; the hand-off still happens.
  const auto payload = build_handoff_payload(platform::working_directory_text().value_or(std::string()), args);
  return platform::take_instance_guard(identifier, kHandoffKind, payload, options);
}

}  // namespace fenmar::links
