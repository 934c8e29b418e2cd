/*
 * Appends fixed suffixes to one identifier: "app" gives "app-sic", "app-siw", "app-sim".
 */
#include "links/instance_names.h"

namespace fenmar::links {

InstanceNames instance_names(std::string_view identifier) {
  const std::string id(identifier);
  return {id + "-sic", id + "-siw", id + "-sim"};
}

}  // namespace fenmar::links
