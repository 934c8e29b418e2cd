#pragma once
// The initialization scripts every page of a web view runs at document start, before any
// script of its own, in this order: the bridge object and marker, the transport, the page's
// labels, the bridge core; then the facilities' scripts in facility order (path, events and
// drag regions belong to the core facilities of those names; the program's own facilities,
// such as the link interceptor, follow). The web view layer adds the native message hook
// (window.ipc) after all of them.
#include <string>
#include <string_view>
#include <vector>

#include "bridge/invoke_key.h"
#include "host/facility.h"
#include "host/system.h"
#include "support/core/error.h"

namespace fenmar::bridge {

// The script sources as they are embedded (with their placeholders).
namespace embedded {
extern const std::string_view bridge_object_js;
extern const std::string_view transport_js;
extern const std::string_view metadata_js;
extern const std::string_view core_js;
extern const std::string_view path_js;
extern const std::string_view path_windows_js;
extern const std::string_view event_js;
extern const std::string_view drag_js;
}  // namespace embedded

struct ScriptSettings {
  std::string window_label = "main";
  std::string webview_label = "main";
  bool freeze_prototype = false;
  // The operating-system name and the form of the host's protocols the scripts speak of.
  host::SystemValues system = host::kThisSystem;
};

Result<std::vector<std::string>> initialization_scripts(const InvokeKey& key, const ScriptSettings& settings,
                                                        const std::vector<host::Facility>& facilities);

}  // namespace fenmar::bridge
