#pragma once
// The updater's settings: the "updater" entry of the facility settings, read once at start-up.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/core/error.h"
#include "support/url/url.h"

namespace fenmar::update {

inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

enum class InstallMode { BasicUi, Quiet, Passive };

// How the Windows installer is run; the program carries no such entry, so Passive and no
// extra arguments apply.
struct WindowsSettings {
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
};

struct UpdaterSettings {
  std::vector<url::Url> endpoints;
  std::string pubkey;
  std::optional<WindowsSettings> windows;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
};

// Keys of several words are read in camel case or kebab case; unknown keys are ignored. A null
// or absent entry reads as an empty object (and so fails for want of "pubkey").
Result<UpdaterSettings> parse_settings(const nlohmann::json& entry);

// Every endpoint must be https unless the settings allow insecure transport.
Result<void> validate_endpoints(const UpdaterSettings& settings);

}  // namespace fenmar::update
