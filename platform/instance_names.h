#pragma once
// The names of the Windows single-instance objects, derived from the application identifier
// by a fixed suffix each, with no version, user or namespace prefix: they live in the logon
// session's own namespace.
#include <string>
#include <string_view>

namespace fenmar::platform {

struct InstanceNames {
  std::string window_class;  // <identifier>-sic: class of the message window
  std::string window_title;  // <identifier>-siw: title of the message window
  std::string mutex;         // <identifier>-sim: the instance mutex
};

InstanceNames instance_names(std::string_view identifier);

}  // namespace fenmar::platform
