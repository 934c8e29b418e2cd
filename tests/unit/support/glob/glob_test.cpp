#include "support/glob/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace fenmar::glob {
namespace {

struct Case {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

TEST(Glob, MatchesLabelsByStarQuestionMarkAndLiterals) {
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"", "", true},
      {"", "main", false},
      {"*", "", true},
      {"*", "any label", true},
      {"**", "main", true},
      {"m*", "main", true},
      {"m*", "m", true},
      {"*n", "main", true},
      {"*n", "mainx", false},
      {"m*n", "mn", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "aXbY", false},
      {"*ab", "aab", true},
      {"*aab", "aaab", true},
      {"*a*b", "xaybzb", true},
      {"window-*", "window-1", true},
      {"window-*", "window", false},
      {"ma?n", "main", true},
      {"ma?n", "man", false},
      {"?", "", false},
      {"?*", "", false},
      {"?*", "x", true},
      // One "?" is one character, however many bytes it takes.
      {"?", "\xC3\xA9", true},
      {"??", "\xC3\xA9", false},
      {"caf?", "caf\xC3\xA9", true},
      {"*\xC3\xA9", "caf\xC3\xA9", true},
      {"?", "\xF0\x9F\x98\x80", true},
      {"?", "\xC3", true},  // a stray byte counts as one character
      {"??", "\xC3\x28", true},
      // Everything else is itself: no classes, no escapes, no separators.
      {"[ab]", "[ab]", true},
      {"[ab]", "a", false},
      {"\\*", "\\anything", true},
      {"\\*", "*", false},
      {"a/*", "a/b/c", true},
      {"{a,b}", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << '"' << c.pattern << "\" vs \"" << c.text << '"';
  }
}

TEST(Glob, ManyStarsAgainstALongNearMissStillEnd) {
  // With naive backtracking this pattern takes exponential time against this text.
  const std::string text(20000, 'a');
  EXPECT_FALSE(glob_match("a*a*a*a*a*a*a*a*a*a*a*b", text));
  EXPECT_TRUE(glob_match("a*a*a*a*a*a*a*a*a*a*a*", text));
  EXPECT_TRUE(glob_match("*a*a*a*a*a*a*a*a*a*a*a", text + "ba"));
}

}  // namespace
}  // namespace fenmar::glob
