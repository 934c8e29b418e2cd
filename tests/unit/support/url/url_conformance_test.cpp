// The parser against Node's URL over tests/fixtures/url: every case must give the same
// components, or the same failure, unless it is one of the differences listed below.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/url/url.h"

namespace fenmar::url {
namespace {

using nlohmann::json;

// A file that cannot be opened gives an empty array, and malformed JSON gives a discarded value
// instead of an exception. The is_array() assertions catch the second; the first is caught by the
// checks on counts and on listed entries.
json load_expected() {
  std::ifstream in(FENMAR_FIXTURES_DIR "/url/expected.json");
  if (!in) return json::array();
  return json::parse(in, nullptr, /*allow_exceptions=*/false);
}

// What our Url shows through the accessors of a JS URL object.
json as_js(const Url& u) {
  // The keys must match those in the fixture, because whole objects are compared. An absent host
  // or port becomes "", and a port is turned into text, so 8080 is "8080".
  return json{{"href", u.href()},
              {"protocol", u.protocol()},
              {"username", u.username()},
              {"password", u.password()},
              {"host", u.host_with_port()},
              {"hostname", u.host().value_or("")},
              {"port", u.port() ? std::to_string(*u.port()) : ""},
              {"pathname", u.pathname()},
              {"search", u.search()},
              {"hash", u.hash()},
              {"origin", u.origin()}};
}

// Returns one of three shapes: the components, a failure marker, or a "base failed" object. The
// last has its own key, so a base that does not parse cannot pass for an expected failure of the
// input.
json actual_for(const json& c) {
  std::optional<Url> base;
  if (c.contains("base")) {
    auto b = parse(c["base"].get<std::string>());
    if (!b) return json{{"base failed", b.error().message}};
    // The parsed result ends with this block, so the Url is moved out to keep the pointer passed
    // to the next parse valid.
    base = std::move(*b);
  }
  auto u = parse(c["input"].get<std::string>(), base ? &*base : nullptr);
  if (!u) return json{{"failure", true}};
  return as_js(*u);
}

// Works on a copy, since the case is still needed for its key and messages. Once the inputs are
// removed, what is left is the reference's result; erasing "base" does nothing where a case has
// none.
json expected_for(const json& c) {
  json e = c;
  e.erase("input");
  e.erase("base");
  return e;
}

struct KnownDifference {
  std::string input;
  std::string base;  // empty: no base
  std::string reason;
  std::string ours;  // our href, or "" where we fail
};

// Deliberate differences from the reference. Each is checked to still differ, so that the list
// shrinks when the parser or the reference moves.
const std::vector<KnownDifference>& known_differences() {
  // The reference departs from the URL Standard here; we follow the standard.
  const std::string bidi =
      "a label that breaks the RFC 5893 bidi rules must fail (CheckBidi=true); the reference "
      "accepts it";
  const std::string dotdot =
      "a trailing \"..\" leaves an empty last segment (\"/\"); the reference drops it for "
      "non-special URLs";
  const std::string drive_prefix =
      "a first file path segment is a drive letter only when it is exactly \"X:\"; the "
      "reference also keeps \"a:b\" from being popped by \"..\"";
  const std::string opaque_base =
      "against a base with an opaque path only a fragment-only input resolves; the reference "
      "accepts some relative paths";
  const std::string caret =
      "\"^\" is in the path percent-encode set since the URL Standard's 2025 revision; the "
      "reference (Node 20) leaves it as it is";
  // Static, so the reference returned and the pointers taken to its entries stay valid after the
  // call.
  static const std::vector<KnownDifference> list = {
      {"http://a/ \"<>`{}|^/", "", caret, "http://a/%20%22%3C%3E%60%7B%7D|%5E/"},
      {"http://\u0661.com/", "", bidi, ""},
      {"http://a.\u0661/", "", bidi, ""},
      {"http://a\u05D0/", "", bidi, ""},
      {"../..", "fenmar://h/p/q", dotdot, "fenmar://h/"},
      {"../..", "fenmar:/x/y", dotdot, "fenmar:/"},
      {"..", "fenmar://h", dotdot, "fenmar://h/"},
      {"../..", "fenmar://h", dotdot, "fenmar://h/"},
      {"g#s", "fenmar:opaque", opaque_base, ""},
      {"g?y#s", "fenmar:opaque", opaque_base, ""},
      {"^#", "fenmar:opaque", opaque_base, ""},
      {"0//#8080", "fenmar:opaque", opaque_base, ""},
      {"http://\u0661\u0662/", "", bidi, ""},
      {"http://xn--xn--/", "",
       "punycode that decodes to plain ASCII is an error since UTS 46 revision 16; the "
       "reference accepts it",
       ""},
      {"/%2e%2e?a b", "fenmar:/x/y", dotdot, "fenmar:/?a%20b"},
      {"/..?q", "fenmar://h/p/q", dotdot, "fenmar://h/?q"},
      {"blob://u@A.B:443/..#", "", dotdot, "blob://u@A.B:443/#"},
      {"x://%40@4294967295:80/..#f", "", dotdot, "x://%40@4294967295:80/#f"},
      {"file:/a:b/..", "", drive_prefix, "file:///"},
      {"file:///C::65536\\..#f", "", drive_prefix, "file:///#f"},
      {"file:/u:p/.%2E", "", drive_prefix, "file:///"},
  };
  return list;
}

std::string key_of(const json& c) {
  return c["input"].get<std::string>() + '\n' + c.value("base", std::string());
}

TEST(UrlConformance, FixtureIsPresentAndLarge) {
  json cases = load_expected();
  ASSERT_TRUE(cases.is_array()) << "tests/fixtures/url/expected.json missing or unreadable";
  EXPECT_GE(cases.size(), 300u);
}

TEST(UrlConformance, MatchesReferenceParser) {
  json cases = load_expected();
  ASSERT_TRUE(cases.is_array());
  std::map<std::string, const KnownDifference*> skip;
  // Built from the same two parts as key_of; changing one without the other would stop listed
  // cases from being skipped.
  for (const auto& d : known_differences()) skip[d.input + '\n' + d.base] = &d;

  int compared = 0;
  for (const json& c : cases) {
    if (skip.count(key_of(c))) continue;
    ++compared;
    // Comparing the dumps is independent of the key order in the fixture, as json objects keep
    // their keys sorted.
    EXPECT_EQ(actual_for(c).dump(), expected_for(c).dump())
        << "input: " << c["input"].dump() << " base: " << c.value("base", json()).dump();
  }
  // Without this, an empty corpus would pass with nothing compared.
  EXPECT_GT(compared, 0);
}

TEST(UrlConformance, KnownDifferencesStillDiffer) {
  json cases = load_expected();
  ASSERT_TRUE(cases.is_array());
  for (const auto& d : known_differences()) {
    const json* found = nullptr;
    for (const json& c : cases)
      if (key_of(c) == d.input + '\n' + d.base) found = &c;
    // An entry must name a case that exists in the corpus, or a typing slip in the list would go
    // unnoticed.
    ASSERT_NE(found, nullptr) << "listed difference is not in the corpus: " << d.input;
    json actual = actual_for(*found);
    EXPECT_NE(actual.dump(), expected_for(*found).dump())
        << "no longer differs, drop it from the list: " << d.input << " (" << d.reason << ")";
    // An empty href alone would not do here: the failure marker itself is required, so a base that
    // failed to parse does not count as refusing the input.
    if (d.ours.empty()) EXPECT_TRUE(actual.contains("failure")) << d.input;
    else EXPECT_EQ(actual.value("href", ""), d.ours) << d.input;
  }
}

// The standard promises that a serialised URL parses back to itself.
TEST(UrlConformance, HrefReparsesToItself) {
  json cases = load_expected();
  ASSERT_TRUE(cases.is_array());
  int checked = 0;
  for (const json& c : cases) {
    // Listed differences are not skipped, since this property concerns only our own output and not
    // the reference's.
    json actual = actual_for(c);
    if (!actual.contains("href")) continue;
    std::string href = actual["href"].get<std::string>();
    // Parsed without a base, because a serialised URL is absolute even when the input was
    // relative.
    auto again = parse(href);
    ASSERT_TRUE(again.has_value()) << href;
    EXPECT_EQ(again->href(), href) << "input: " << c["input"].dump();
    ++checked;
  }
  EXPECT_GT(checked, 500);
}

}  // namespace
}  // namespace fenmar::url
