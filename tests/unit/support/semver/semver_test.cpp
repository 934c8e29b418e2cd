/*
 * Tests the semantic version parser, its canonical output and its ordering. Nearly all valid
 * versions enter through must_parse, which records a failure but lets the test go on, while
 * malformed ones call parse directly and compare the full message. Ordering is checked on one
 * ascending chain, in which build metadata also counts, and a separate test covers equality in
 * every part.
 */
#include "support/semver/semver.h"

#include <gtest/gtest.h>

namespace fenmar::semver {
namespace {

// Uses EXPECT because ASSERT returns without a value and so cannot be used in a function that
// returns a Version. After a failure the caller gets a default Version, and later mismatches in
// the same test may only follow from that.
Version must_parse(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v) << text << ": " << v.error().message;
  return v.value_or(Version{});
}

TEST(Semver, ParsesEveryPartAndWritesItBackCanonically) {
  // Only the first "-" opens the pre-release; later ones belong to identifiers, so "x-y-z" stays
  // whole. "007" is valid as build metadata, whereas a numeric pre-release identifier with a
  // leading zero is refused, as "1.2.3-01" shows further down.
  const Version v = must_parse("10.20.30-rc.1.x-y-z.0+build.007.exp-sha");
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(v.minor, 20u);
  EXPECT_EQ(v.patch, 30u);
  EXPECT_EQ(v.pre, (std::vector<std::string>{"rc", "1", "x-y-z", "0"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "007", "exp-sha"}));

  // In "1.2.3--" the pre-release is the single identifier "-". The thirty-digit pre-release number
  // exceeds 64 bits and must still come back digit for digit.
  for (std::string_view text : {"0.0.0", "0.1.2", "1.2.3-0", "1.2.3-0a", "1.2.3--", "1.2.3-a.-1",
                                "1.2.3+0", "1.2.3+-", "1.2.3-rc.1+build.5",
                                "18446744073709551615.0.18446744073709551615",
                                "1.0.0-999999999999999999999999999999"}) {
    EXPECT_EQ(must_parse(text).to_string(), text);
  }
  // The largest major number that fits; one more, 18446744073709551616, is in the table of
  // rejections.
  EXPECT_EQ(must_parse("18446744073709551615.0.0").major, UINT64_MAX);
}

struct Rejection {
  std::string_view input;
  std::string_view message;
};

// An empty segment and a missing one are told apart: "1.2.3-rc..1" has a dot where an identifier
// should start, while "1.2.3-rc." runs out of input and is reported as an unexpected end.
TEST(Semver, RejectsMalformedVersionsWithThePlaceOfTheFault) {
  const Rejection cases[] = {
      {"", "empty string, expected a semantic version"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"2.0", "unexpected end of input while parsing minor version number"},
      {"2.0.", "unexpected end of input while parsing patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1,2.3", "unexpected character ',' while parsing major version number"},
      {"1.x.3", "unexpected character 'x' while parsing minor version number"},
      {"1.2.-3", "unexpected character '-' while parsing patch version number"},
      {"1.2.3x", "unexpected character 'x' after patch version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3\n", "unexpected character '\\x0A' after patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.00.3", "invalid leading zero in minor version number"},
      {"1.2.03", "invalid leading zero in patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds 18446744073709551615"},
      {"0.0.99999999999999999999", "value of patch version number exceeds 18446744073709551615"},
      {"1.2.3-", "unexpected end of input while parsing pre-release identifier"},
      {"1.2.3-rc.", "unexpected end of input while parsing pre-release identifier"},
      {"1.2.3-rc..1", "empty identifier segment in pre-release identifier"},
      {"1.2.3-.rc", "empty identifier segment in pre-release identifier"},
      {"1.2.3-+b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-rc.+b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-rc.00", "invalid leading zero in pre-release identifier"},
      {"1.2.3-rc_1", "unexpected character '_' while parsing pre-release identifier"},
      {"1.2.3-\xCE\xB1", "unexpected character '\\xCE' while parsing pre-release identifier"},
      {"1.2.3+", "unexpected end of input while parsing build metadata"},
      {"1.2.3+b.", "unexpected end of input while parsing build metadata"},
      {"1.2.3+b..c", "empty identifier segment in build metadata"},
      {"1.2.3+b+c", "unexpected character '+' while parsing build metadata"},
      {"1.2.3-rc+b c", "unexpected character ' ' while parsing build metadata"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.input);
    ASSERT_FALSE(v) << "accepted: " << c.input;
    EXPECT_EQ(v.error().message, c.message) << c.input;
  }
}

// Numeric identifiers compare by value, so beta.2 precedes beta.11, and they sort before
// alphanumeric ones. A pre-release sorts before its release, but build metadata sorts after the
// same version without it. Build numbers of equal value fall back on leading zeros: "+1" comes
// before "+01", and both before "+2".
TEST(Semver, OrdersVersionsWithBuildMetadataAsTheLastTieBreak) {
  // Strictly increasing.
  const std::string_view chain[] = {
      "0.9.99",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-beta.11+a",
      "1.0.0-rc.1",
      "1.0.0-rc.1.0",
      "1.0.0",
      "1.0.0+0",
      "1.0.0+00",
      "1.0.0+1",
      "1.0.0+01",
      "1.0.0+2",
      "1.0.0+10",
      "1.0.0+10.0",
      "1.0.0+A",
      "1.0.0+a",
      "1.0.0+a.1",
      "1.0.0+a.b",
      "1.0.0+b",
      "1.0.1-0",
      "1.0.1-9999",
      "1.0.1-10000000000000000000000",
      "1.0.1-A",
      "1.0.1-a",
      "1.0.1",
      "1.1.0",
      "2.0.0",
      "10.0.0",
  };
  for (std::size_t i = 0; i < std::size(chain); ++i) {
    const Version a = must_parse(chain[i]);
    EXPECT_EQ(compare(a, a), std::strong_ordering::equal) << chain[i];
    // Compares each entry with all later ones, not just its neighbour, so an ordering that is not
    // transitive is caught too.
    for (std::size_t j = i + 1; j < std::size(chain); ++j) {
      const Version b = must_parse(chain[j]);
      EXPECT_EQ(compare(a, b), std::strong_ordering::less) << chain[i] << " < " << chain[j];
      // The reversed call catches a compare that answers "less" whichever way round its arguments
      // are.
      EXPECT_EQ(compare(b, a), std::strong_ordering::greater) << chain[j] << " > " << chain[i];
    }
  }
}

TEST(Semver, EqualInEveryPartIncludesBuildMetadata) {
  EXPECT_TRUE(equal_in_every_part(must_parse("0.1.2"), must_parse("0.1.2")));
  EXPECT_TRUE(equal_in_every_part(must_parse("0.1.2-rc.1+b.7"), must_parse("0.1.2-rc.1+b.7")));
  // Each of these differs from "0.1.2" in exactly one part: build, pre-release, patch, minor, then
  // major.
  for (std::string_view other : {"0.1.2+1", "0.1.2-0", "0.1.1", "0.2.2", "1.1.2"}) {
    EXPECT_FALSE(equal_in_every_part(must_parse("0.1.2"), must_parse(other))) << other;
  }
  // The two builds have the same numeric value, yet their text differs, so they are not equal.
  EXPECT_FALSE(equal_in_every_part(must_parse("0.1.2+1"), must_parse("0.1.2+01")));
}

}  // namespace
}  // namespace fenmar::semver
