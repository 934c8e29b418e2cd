#pragma once
// The request address of an endpoint: its placeholders filled in for the asking build.
#include <optional>
#include <string>
#include <string_view>

#include "support/core/error.h"
#include "support/url/url.h"

namespace fenmar::update {

struct PlaceholderValues {
  std::string current_version;                // canonical semantic version
  std::string target;                         // the os name, or the caller's override
  std::string arch;
  std::optional<std::string> installer_kind;  // none is written "unknown"
};

// The version as it may stand in a URL: control characters, "+" and every non-ASCII byte
// percent-encoded (1.0.0+7 becomes 1.0.0%2B7), so build metadata is not read as a space.
std::string encode_version(std::string_view version);

// Replaces the percent-encoded placeholders (as the URL parser leaves them in a path) first,
// then the plain ones (as they stay in a query), and parses the result.
Result<url::Url> request_url(const url::Url& endpoint, const PlaceholderValues& values);

}  // namespace fenmar::update
