#include "bridge/shell/open_scope.h"

#include <gtest/gtest.h>

namespace fenmar::bridge::shell {
namespace {

struct ScopeCase {
  const char* address;
  bool allowed;
};

TEST(OpenScope, MatchesTheAddressesTheInterceptorSends) {
  const ScopeCase cases[] = {
      {"https://fenmar.example/docs", true},
      {"http://example.com", true},
      {"https://a.b", true},             // one word character, then more
      {"https://a", false},              // single-character host with nothing after it
      {"https://ab", true},              // ".+" takes the second character
      {"HTTPS://example.com", false},    // capitals: the pattern is case-sensitive
      {"mailto:ab", true},               // two word characters after "mailto:"
      {"mailto:a", false},               // one character only
      {"mailto:", false},
      {"tel:123", true},
      {"tel:+4912345", false},           // "+" is no word character
      {"https://ümlaut.example", true},  // Unicode word characters count
      {"https://日本.example", true},
      {"https://-x.example", false},     // "-" is no word character
      {"ftp://files.example/x", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {" https://example.com", false},   // anchored at the start
      {"https://example.com\n", true},   // only the start is tied; the end is free
      {"", false},
      {"https://\xff\xfe", false},       // invalid UTF-8 is no match, never a crash
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_scope_allows(c.address), c.allowed) << c.address;
  }
}

TEST(OpenScope, RejectionNamesPositionAndPattern) {
  EXPECT_EQ(open_scope_rejection(),
            "Scoped command argument at position 0 was found, but failed regex validation "
            "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
}

TEST(OpenScope, ProgramNamesAreComparedWithoutCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"firefox", "firefox"},   {"Firefox", "firefox"},         {"FIREFOX", "firefox"},
      {"chrome", "google-chrome"}, {"Google Chrome", "google-chrome"}, {"chromium", "chromium"},
      {"xdg-open", "xdg-open"}, {"gio", "gio"},                 {"open", "open"},
      {"start", "start"},       {"gnome-open", "gnome-open"},   {"kde-open", "kde-open"},
      {"wslview", "wslview"},   {"safari", "safari"},
  };
  for (const auto& [name, program] : cases) {
    auto mapped = program_for(name);
    ASSERT_TRUE(mapped.has_value()) << name;
    EXPECT_EQ(*mapped, program) << name;
  }
}

TEST(OpenScope, UnknownProgramsAreRejectedWithTheirName) {
  for (const char* name : {"bash", "google-chrome", "firefox ", "", "sh -c id"}) {
    auto mapped = program_for(name);
    ASSERT_FALSE(mapped.has_value()) << name;
    EXPECT_EQ(mapped.error().message, std::string("unknown program ") + name);
  }
}

}  // namespace
}  // namespace fenmar::bridge::shell
