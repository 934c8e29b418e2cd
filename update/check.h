#pragma once
// The update check: ask the endpoints in order, read the manifest, decide by version, choose the
// download for this build and hand on an update record (or nothing).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/core/error.h"
#include "support/rfc3339/rfc3339.h"
#include "support/semver/semver.h"
#include "update/http.h"
#include "update/manifest.h"
#include "update/settings.h"
#include "update/target.h"

namespace fenmar::update {

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoExtractPath = "Failed to determine updater package extract path.";
inline constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";

// A manifest is a few hundred bytes; a body beyond this is refused as it arrives (or from its
// announced length), before it can take the program's memory.
inline constexpr std::uint64_t kMaxManifestLength = std::uint64_t{4} << 20;
// "the update manifest is larger than 4194304 bytes for url (<address>)"
std::string manifest_too_large_text(std::string_view url);

struct CheckOptions {
  std::vector<std::pair<std::string, std::string>> headers;  // set in order
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;   // parsed as a URL by the check
  std::optional<std::string> target;  // platform key override
  bool allow_downgrades = false;
};

// What the updater knows between checks: read once at start-up.
struct UpdaterContext {
  UpdaterSettings settings;
  semver::Version current_version;
  BuildTarget build;
  std::string product_name;
  std::vector<std::string> program_args;  // as captured at start; first the program path
  std::function<Result<std::filesystem::path>()> executable_path;
};

// A found update, as the download and the installer need it.
struct UpdateRecord {
  std::string current_version;
  std::string version;
  std::optional<rfc3339::DateTime> date;
  std::optional<std::string> notes;
  nlohmann::ordered_json raw_json;  // the manifest as served, members in their order
  std::string download_url;
  std::string signature;
  std::string target;    // the os name, or the caller's override
  HeaderList headers;    // the caller's, without the default Accept
  std::optional<std::string> proxy;
  std::string product_name;
  std::vector<std::string> program_args;
  std::optional<WindowsSettings> windows;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
};

// Without downgrades: strictly newer (build metadata breaking ties). With them: different in any
// part.
bool should_update(const semver::Version& current, const semver::Version& offered, bool allow_downgrades);

// The download for this build. Fails with the fallback-platforms text (no override) or the
// platform-not-found text (override) when the static manifest has no entry for it.
Result<Download> choose_download(const UpdateManifest& manifest, const BuildTarget& build,
                                 const std::optional<std::string>& target_override);

// Everything the check learnt, for those who want to see it (the release check tool).
struct CheckReport {
  std::optional<UpdateRecord> record;       // none: an endpoint answered "no content"
  bool update = false;                      // whether the program would install it
  std::optional<std::string> platform_key;  // the static manifest's entry; none when dynamic
};
Result<CheckReport> check_report(const UpdaterContext& context, const CheckOptions& options,
                                 HttpTransport& transport);

// Runs the check. nullopt: nothing to install.
Result<std::optional<UpdateRecord>> check(const UpdaterContext& context, const CheckOptions& options,
                                          HttpTransport& transport);

}  // namespace fenmar::update
