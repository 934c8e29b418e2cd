/*
 * Builds the list of scripts a page starts with by filling the placeholders of the embedded
 * sources and appending each result in running order. A placeholder that cannot be filled ends the
 * whole build with an error, so the caller gets no partial list.
 */
#include "bridge/scripts.h"

#include "host/core/page_script.h"

namespace fenmar::bridge {
namespace {

// Requires exactly one occurrence: none or a second one is an error, so a changed script source is
// noticed instead of running half filled.
Result<std::string> replace_once(std::string_view text, std::string_view placeholder, std::string_view value) {
  auto at = text.find(placeholder);
  if (at == std::string_view::npos || text.find(placeholder, at + 1) != std::string_view::npos)
    return fail("an initialization script lacks its placeholder " + std::string(placeholder));
  std::string out;
  out.reserve(text.size() + value.size());
  out.append(text.substr(0, at)).append(value).append(text.substr(at + placeholder.size()));
  return out;
}

// The script the host brings for one of its own core facilities, if any.
std::string_view core_script(std::string_view facility) {
#ifdef _WIN32
  if (facility == "path") return embedded::path_windows_js;
#else
  if (facility == "path") return embedded::path_js;
#endif
  if (facility == "event") return embedded::event_js;
  if (facility == "window") return embedded::drag_js;
  return {};
}

}  // namespace

Result<std::vector<std::string>> initialization_scripts(const InvokeKey& key, const ScriptSettings& settings,
                                                        const std::vector<host::Facility>& facilities) {
  std::vector<std::string> scripts;
  scripts.emplace_back(embedded::bridge_object_js);

  auto transport = replace_once(embedded::transport_js, "@@OS_NAME@@", settings.system.os_name);
  // Works on the result of the step before and is skipped if that failed, so the one check below
  // covers both.
  if (transport) transport = key.fill(*transport);
  if (!transport) return std::unexpected(transport.error());
  scripts.push_back(std::move(*transport));

  // Labels pass through script_json to become JavaScript string literals, whereas the system name
  // above is inserted as it stands.
  auto metadata = replace_once(embedded::metadata_js, "@@WINDOW_LABEL@@",
                               host::core::script_json(settings.window_label));
  if (metadata)
    metadata = replace_once(*metadata, "@@WEBVIEW_LABEL@@", host::core::script_json(settings.webview_label));
  if (!metadata) return std::unexpected(metadata.error());
  scripts.push_back(std::move(*metadata));

  auto core = replace_once(embedded::core_js, "@@FREEZE_PROTOTYPE@@", settings.freeze_prototype ? "true" : "false");
  if (core)
    core = replace_once(*core, "@@SUBDOMAIN_PROTOCOLS@@",
                        settings.system.protocol_form == host::ProtocolForm::subdomain ? "true" : "false");
  if (!core) return std::unexpected(core.error());
  scripts.push_back(std::move(*core));

  for (const auto& facility : facilities) {
    // The built-in script goes first, so a facility's own scripts can rely on it having run.
    if (auto own = core_script(facility.name); !own.empty()) scripts.emplace_back(own);
    for (const auto& script : facility.scripts) scripts.push_back(script);
  }

  return scripts;
}

}  // namespace fenmar::bridge
