#pragma once
// The update manifest that an endpoint answers with, in its static form (one entry per platform
// key) or its dynamic form (one download for whoever asked).
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/core/error.h"
#include "support/rfc3339/rfc3339.h"
#include "support/semver/semver.h"
#include "support/url/url.h"

namespace fenmar::update {

inline constexpr std::string_view kUrlNotSet = "the `url` field was not set on the updater response";
inline constexpr std::string_view kSignatureNotSet =
    "the `signature` field was not set on the updater response";
inline constexpr std::string_view kInvalidPubDate = "invalid value for `pub_date`: ";

struct PlatformEntry {
  url::Url url;
  std::string signature;
};

struct Download {
  url::Url url;
  std::string signature;
  std::optional<std::string> platform_key;  // the entry it came from; none in the dynamic form
};

struct UpdateManifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<rfc3339::DateTime> pub_date;
  // Static form: set, and the top-level download below is ignored.
  std::optional<std::map<std::string, PlatformEntry, std::less<>>> platforms;
  // Dynamic form: set exactly when `platforms` is not.
  std::optional<Download> download;
};

// Unknown keys are ignored and null counts as absent. "name" is another spelling of "version",
// whose leading "v"s are dropped before it is parsed.
Result<UpdateManifest> parse_manifest(const nlohmann::json& value);

}  // namespace fenmar::update
