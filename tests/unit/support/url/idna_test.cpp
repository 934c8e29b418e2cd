// International host names: UTS 46 with the URL Standard's options, through the parser (the host
// a URL ends up with), and its parts (Punycode, NFC) on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/url/idna.h"
#include "support/url/url.h"

namespace fenmar::url {
namespace {

struct HostCase {
  std::string input;     // the host as written in an https URL
  std::string expected;  // the serialised host; "" where parsing must fail
};

std::string host_of(const std::string& host_text) {
  auto url = parse("https://" + host_text + "/x");
  return url ? url->host().value_or("(none)") : "";
}

// Cases in the spirit of the web-platform-tests URL data (toascii and urltestdata), written
// out here by what each one shows.
TEST(Idna, HostsAsTheUrlStandardConvertsThem) {
  const std::vector<HostCase> cases = {
      // Symbols and emoji are valid in UTS 46 without STD3 rules.
      {"%e2%98%83", "xn--n3h"},
      {"\u2603.net", "xn--n3h.net"},
      {"\U0001F4A9.la", "xn--ls8h.la"},
      {"xn--n3h.net", "xn--n3h.net"},
      {"XN--LS8H.la", "xn--ls8h.la"},
      {"\u2260", "xn--1ch"},
      {"\u226E", "xn--gdh"},  // NFC composes "<" + U+0338, which must not fall apart again
      {"\u226F", "xn--hdh"},
      // Mapping: case folding, width, dots that are full stops, deviations kept.
      {"\uFF27\uFF4F.com", "go.com"},
      {"www.foo\u3002bar.com", "www.foo.bar.com"},
      {"a\uFF0Eb\uFF61c", "a.b.c"},
      {"fa\u00DF.ExAmPlE", "xn--fa-hia.example"},
      {"\u03C2", "xn--3xa"},
      {"\u4F60\u597D\u4F60\u597D", "xn--6qqa088eba"},
      // Ignored code points vanish; a name of nothing but them is empty and refused.
      {"a\u00ADb", "ab"},
      {"a%C2%ADb", "ab"},
      {"GOO\u200B\u2060\uFEFFgoo.com", "googoo.com"},
      {"\u00AD", ""},
      {"%C2%AD", ""},
      // Hyphens are not checked; DNS lengths are not checked.
      {"a\u2020--", "xn--a---kp0a"},
      {"-\u2020", "xn----xhn"},
      {"x-.\u00DF", "x-.xn--zca"},
      {"-x.xn--zca", "-x.xn--zca"},
      {"ab--c.\u00DF", "ab--c.xn--zca"},
      {"x..xn--zca", "x..xn--zca"},
      {"x..\u00DF", "x..xn--zca"},
      {"\u00FC-.com", "xn----dha.com"},
      {"x01234567890123456789012345678901234567890123456789012345678901\u2020",
       "xn--x01234567890123456789012345678901234567890123456789012345678901-6963b"},
      // Punycode labels are decoded and checked, then written back.
      {"xn--zca.\u00DF", "xn--zca.xn--zca"},
      {"xn--a", ""},
      {"xn--a.\u00DF", ""},
      {"xn--ls8h=", ""},
      {"xn--te\u0161la", ""},       // non-ASCII in a punycode label
      {"xn--", ""},                 // decodes to nothing
      {"xn--xn--", ""},             // decodes to ASCII only
      {"xn--zn7c.com", ""},         // decodes to U+FFFD, which is disallowed
      {"xn--a-yoc", ""},            // decodes to a label starting with a combining mark
      {"a.b.c.xn--pokxncvks", ""},  // invalid punycode
      {"xn--1ug.example", ""},      // decodes to a lone zero-width joiner
      {"10.0.0.xn--pokxncvks", ""},
      {"a.b.c.XN--pokxncvks", ""},   // "xn--" in any case is a punycode label
      {"10.0.0.xN--pokxncvks", ""},
      // Full-width digits and dots still make an IPv4 address; a number-ending name that is
      // no address fails.
      {"\uFF10\uFF38\uFF43\uFF10\uFF0E\uFF10\uFF12\uFF15\uFF10\uFF0E\uFF10\uFF11", "192.168.0.1"},
      {"\U0001F4A9.123", ""},
      // Disallowed code points, and mappings to forbidden ones.
      {"GOO\u00A0\u3000goo.com", ""},  // both map to a space
      {"\uFF05\uFF10\uFF10.com", ""},
      {"%ef%bc%85%ef%bc%90%ef%bc%90.com", ""},
      {"%EF%BF%BD", ""},
      {"\uFFFD.com", ""},
      {"\uFDD0zyx.com", ""},
      {"%ef%b7%90zyx.com", ""},
      {"\uFF05\uFF14\uFF11.com", ""},  // full-width "%41" maps to a forbidden "%"
      // Joiners: allowed only in their contexts.
      {"\u200D.example", ""},
      {"\u0915\u094D\u200D\u0937", "xn--11b2ezcw70k"},  // after a virama
      {"\u0628\u200C\u0628", "xn--ngba799q"},         // between joining letters
      {"a\u200Cb", ""},
      // Bidi: every label of a name with right-to-left characters follows RFC 5893.
      {"\u064A\u0061", ""},
      {"\u064A.", "xn--mhb."},
      {"\u0646\u0627\u0645\u0647\u200C\u0627\u06CC", "xn--mgba3gch31f060k"},
      {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", "xn--10cl1a0b660p"},
      {"a.\u0661", ""},
      {"\u064A.1", ""},   // also a number-ending name that is no IPv4 address
      {"xn--mhb.1", ""},
      {"\u05D0\u05D1.com", "xn--4dbc.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(host_of(c.input), c.expected) << c.input;
}

TEST(Idna, FileHostsGoThroughTheSameConversion) {
  auto ignored = parse("file://a\u00ADb/p");
  ASSERT_TRUE(ignored.has_value());
  EXPECT_EQ(ignored->href(), "file://ab/p");
  auto encoded = parse("file://a%C2%ADb/p");
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(encoded->href(), "file://ab/p");
  for (const char* empty : {"file://\u00AD/p", "file://%C2%AD/p", "file://xn--/p"})
    EXPECT_FALSE(parse(empty).has_value()) << empty;
}

// Where we differ from the expectations of the web-platform-tests data on purpose.
struct SuiteDifference {
  std::string input;
  std::string suite;  // the suite's host
  std::string ours;   // "" where we refuse the name
  std::string reason;
};

TEST(Idna, DeliberateDifferencesFromTheConformanceSuite) {
  const std::vector<SuiteDifference> differences = {
      {"1.\u064A", "1.xn--mhb", "",
       "UTS 46 applies the six RFC 5893 conditions to every label of a name that has a "
       "right-to-left character, and \"1\" breaks the first (a label must start with L, R or AL); "
       "toascii.json accepts it, as browsers do, but the UTS 46 text and its own IdnaTestV2 data "
       "(\"0\u00E0.\u05D0\": B1) refuse such a name"},
  };
  for (const auto& d : differences) {
    std::string ours = host_of(d.input);
    EXPECT_NE(ours, d.suite) << "no longer differs: " << d.input << " (" << d.reason << ")";
    EXPECT_EQ(ours, d.ours) << d.input;
  }
}

TEST(Idna, RefusalsCarryTheDomainNameError) {
  for (const char* input : {"https://xn--a/", "https://\xE2\x80\x8D/", "https://a.\xD9\xA1/"}) {
    auto url = parse(input);
    ASSERT_FALSE(url.has_value()) << input;
    EXPECT_EQ(url.error().message, kInvalidDomainName) << input;
  }
  auto empty = parse("https://%C2%AD/");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, kInvalidDomainName);
}

TEST(Idna, PlainAsciiNamesAreOnlyLowerCased) {
  EXPECT_EQ(host_of("ExAmPlE.ORG"), "example.org");
  EXPECT_EQ(host_of("ab--c"), "ab--c");
  EXPECT_EQ(host_of("-x"), "-x");
  EXPECT_EQ(host_of("_a.b_"), "_a.b_");
  // Numbers still go to the IPv4 parser afterwards, IDNA or not.
  EXPECT_EQ(host_of("\uFF11\uFF12\uFF17.0.0.1"), "127.0.0.1");
}

// The samples of RFC 3492, section 7.1, and the overflow guard.
TEST(Punycode, EncodesAndDecodesTheRfcSamples) {
  struct Sample {
    std::u32string unicode;
    std::string encoded;
  };
  const std::vector<Sample> samples = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631"
       U"\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"\u0438\u0441\u043F\u044B\u0442\u0430\u043D\u0438\u0435", "80akhbyknj4f"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B2", "2-u9tlzr9756bt3uc0v"},
      {U"-> $1.00 <-", "-> $1.00 <--"},
      {U"\u00FC", "tda"},
  };
  for (const auto& s : samples) {
    EXPECT_EQ(idna::punycode_encode(s.unicode), s.encoded) << s.encoded;
    EXPECT_EQ(idna::punycode_decode(s.encoded), s.unicode) << s.encoded;
  }
  EXPECT_FALSE(idna::punycode_decode("99999999999a"));  // overflows 32 bits
  EXPECT_FALSE(idna::punycode_decode("a-!"));           // not a digit
  EXPECT_FALSE(idna::punycode_decode("a-9"));           // ends inside a number
  EXPECT_FALSE(idna::punycode_decode("-tda"));          // a leading "-" is a digit, and no digit
}

TEST(Nfc, ComposesReordersAndKeepsExclusions) {
  EXPECT_EQ(idna::to_nfc(U"e\u0301"), U"\u00E9");
  EXPECT_EQ(idna::to_nfc(U"\u1100\u1161\u11A8"), U"\uAC01");       // Hangul L V T
  EXPECT_EQ(idna::to_nfc(U"a\u0323\u0302"), U"\u1EAD");            // composes in canonical order
  EXPECT_EQ(idna::to_nfc(U"a\u0302\u0323"), U"\u1EAD");            // reorders first
  EXPECT_EQ(idna::to_nfc(U"\u0958"), U"\u0915\u093C");             // composition exclusion
  EXPECT_EQ(idna::to_nfc(U"\u212B"), U"\u00C5");                   // singleton
  EXPECT_EQ(idna::to_nfc(U"a\u0301\u0301"), U"\u00E1\u0301");      // second mark is blocked
  EXPECT_EQ(idna::to_nfc(U"plain ascii"), U"plain ascii");
}

TEST(Idna, TablesComeFromOneUnicodeVersion) {
  // The generator refuses data files of mixed versions; this records which one is built in.
  EXPECT_FALSE(idna::unicode_version().empty());
  EXPECT_EQ(idna::unicode_version().find('.'), 2u) << idna::unicode_version();
}

}  // namespace
}  // namespace fenmar::url
