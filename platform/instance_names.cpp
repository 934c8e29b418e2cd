/*
 * Derives the object names by suffix, filled by position in InstanceNames' field order.
 */
#include "platform/instance_names.h"

namespace fenmar::platform {

InstanceNames instance_names(std::string_view identifier) {
  const std::string id(identifier);
  return {id + "-sic", id + "-siw", id + "-sim"};
}

}  // namespace fenmar::platform
