#pragma once
// Which build asks for an update: the operating-system name, the architecture and the kind of
// installer the build was packaged in. Values, so that other platforms' constants can be
// exercised on this one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmar::update {

struct BuildTarget {
  std::string os;                             // "linux", "windows", ...
  std::string arch;                           // "x86_64", "aarch64", ...
  std::optional<std::string> installer_kind;  // "deb", "msi", "nsis", ...; none when unpackaged
};

// This build: its system's name ("linux", "windows"), the architecture it was compiled for, and the configured installer kind
// (an empty text means none).
BuildTarget this_build(std::string_view installer_kind);

// The platform keys tried in the static manifest, most specific first: os-arch-kind (when the
// build has a kind), then os-arch.
std::vector<std::string> fallback_platform_keys(const BuildTarget& target);

}  // namespace fenmar::update
