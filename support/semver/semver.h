#pragma once
// Semantic versions (three numbers, optional pre-release after "-", optional build metadata
// after "+"), their canonical text and their order. Unlike plain precedence, the order here
// also ranks build metadata, as a last tie-break, so that a rebuild of the same version counts
// as newer: 1.0.0+2 > 1.0.0+1 > 1.0.0.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/error.h"

namespace fenmar::semver {

// Error texts. `{part}` is one of the part names below; characters are shown quoted, with
// bytes outside printable ASCII written as \xHH.
inline constexpr std::string_view kEmpty = "empty string, expected a semantic version";
inline constexpr std::string_view kUnexpectedEnd = "unexpected end of input while parsing {}";
inline constexpr std::string_view kUnexpectedCharacter = "unexpected character {} while parsing {}";
inline constexpr std::string_view kUnexpectedAfterPatch =
    "unexpected character {} after patch version number";
inline constexpr std::string_view kLeadingZero = "invalid leading zero in {}";
inline constexpr std::string_view kTooLarge = "value of {} exceeds 18446744073709551615";
inline constexpr std::string_view kEmptySegment = "empty identifier segment in {}";

inline constexpr std::string_view kMajor = "major version number";
inline constexpr std::string_view kMinor = "minor version number";
inline constexpr std::string_view kPatch = "patch version number";
inline constexpr std::string_view kPreRelease = "pre-release identifier";
inline constexpr std::string_view kBuild = "build metadata";

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // identifiers between "-" and "+", in order
  std::vector<std::string> build;  // identifiers after "+", in order

  // Canonical text: "1.2.3", "1.2.3-rc.1", "1.2.3-rc.1+build.5".
  std::string to_string() const;

  // Identical in every part, build metadata included.
  friend bool operator==(const Version&, const Version&) = default;
};

Result<Version> parse(std::string_view text);

// Major, minor and patch by value; a version without pre-release above the same numbers with
// one; pre-releases and then build metadata identifier by identifier (see semver.cpp).
std::strong_ordering compare(const Version& a, const Version& b);

inline bool equal_in_every_part(const Version& a, const Version& b) { return a == b; }

}  // namespace fenmar::semver
