/*
 * Reads the updater's settings from JSON and checks its endpoints in a separate step.
 * parse_settings goes through the fields in a fixed order and returns the first error, so a partly
 * filled object does not reach the caller. It accepts endpoints of any scheme that parses;
 * validate_endpoints must be called afterwards to apply the https rule, because that rule depends
 * on a flag read last.
 */
#include "update/settings.h"

#include "update/json_read.h"

namespace fenmar::update {
namespace {

namespace jr = json_read;
using nlohmann::json;

// Absent or null reads as false. Giving both spellings is an error, even when they agree.
Result<bool> flag(const json& object, std::string_view camel, std::string_view kebab) {
  auto value = jr::find(object, camel, {kebab});
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return false;
  return jr::boolean(**value);
}

// The match is exact and case-sensitive, so "Quiet" fails with the list of accepted spellings.
Result<InstallMode> install_mode(const json& value) {
  auto text = jr::string_value(value);
  if (!text) return std::unexpected(text.error());
  if (*text == "basicUi") return InstallMode::BasicUi;
  if (*text == "quiet") return InstallMode::Quiet;
  if (*text == "passive") return InstallMode::Passive;
  return fail("unknown variant `" + *text + "`, expected one of `basicUi`, `quiet`, `passive`");
}

Result<WindowsSettings> windows_settings(const json& value) {
  auto object = jr::object(value, "struct WindowsSettings");
  if (!object) return std::unexpected(object.error());
  WindowsSettings out;
  auto mode = jr::find(value, "installMode", {"install-mode"});
  if (!mode) return std::unexpected(mode.error());
  // Without a mode the struct's default, Passive, stays in place.
  if (*mode != nullptr) {
    auto parsed = install_mode(**mode);
    if (!parsed) return std::unexpected(parsed.error());
    out.install_mode = *parsed;
  }
  auto args = jr::find(value, "installerArgs", {"installer-args"});
  if (!args) return std::unexpected(args.error());
  if (*args != nullptr) {
    if (!(*args)->is_array()) return fail(jr::invalid_type(**args, "a sequence"));
    // Arguments keep their order in the array, and a single item that is not a string fails the
    // whole entry.
    for (const auto& arg : **args) {
      auto text = jr::string_value(arg);
      if (!text) return std::unexpected(text.error());
      out.installer_args.push_back(std::move(*text));
    }
  }
  return out;
}

}  // namespace

Result<UpdaterSettings> parse_settings(const json& entry) {
  // Has to outlive the reference bound below and the pointers find returns into it; being static
  // and const, it is built once and shared by later calls.
  static const json empty = json::object();
  const json& object = entry.is_null() ? empty : entry;
  if (auto checked = jr::object(object, "struct UpdaterSettings"); !checked)
    return std::unexpected(checked.error());

  UpdaterSettings settings;
  auto endpoints = jr::find(object, "endpoints");
  if (!endpoints) return std::unexpected(endpoints.error());
  // A missing list is not an error and leaves endpoints empty, whereas one malformed address in it
  // fails the whole parse.
  if (*endpoints != nullptr) {
    if (!(*endpoints)->is_array()) return fail(jr::invalid_type(**endpoints, "a sequence"));
    for (const auto& item : **endpoints) {
      auto text = jr::string_value(item);
      if (!text) return std::unexpected(text.error());
      auto parsed = url::parse(*text);
      if (!parsed) return std::unexpected(parsed.error());
      settings.endpoints.push_back(std::move(*parsed));
    }
  }

  auto pubkey = jr::find(object, "pubkey");
  if (!pubkey) return std::unexpected(pubkey.error());
  // The one field of this entry that must be present. Only absence or null is caught here; the
  // key's content is not examined.
  if (*pubkey == nullptr) return fail(jr::missing_field("pubkey"));
  auto key = jr::string_value(**pubkey);
  if (!key) return std::unexpected(key.error());
  settings.pubkey = std::move(*key);

  auto windows = jr::find(object, "windows");
  if (!windows) return std::unexpected(windows.error());
  // Left as nullopt when absent, so a reader can tell "no entry" from an entry that holds only
  // defaults.
  if (*windows != nullptr) {
    auto parsed = windows_settings(**windows);
    if (!parsed) return std::unexpected(parsed.error());
    settings.windows = std::move(*parsed);
  }

  // All three flags are read before any is checked; the loop below then reports the first failure
  // in this order.
  auto insecure = flag(object, "dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol");
  auto certs = flag(object, "dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs");
  auto hostnames = flag(object, "dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames");
  // The loop goes over pointers because a braced list of the Results themselves would copy them.
  for (auto* r : {&insecure, &certs, &hostnames})
    if (!*r) return std::unexpected(r->error());
  settings.dangerous_insecure_transport_protocol = *insecure;
  settings.dangerous_accept_invalid_certs = *certs;
  settings.dangerous_accept_invalid_hostnames = *hostnames;
  return settings;
}

Result<void> validate_endpoints(const UpdaterSettings& settings) {
  // The flag lifts the check for the whole list, not for single endpoints. Without it one http
  // address among several https ones is enough to fail, while an empty list passes.
  if (settings.dangerous_insecure_transport_protocol) return {};
  for (const auto& endpoint : settings.endpoints)
    if (endpoint.scheme() != "https") return fail(std::string(kInsecureEndpoint));
  return {};
}

}  // namespace fenmar::update
