/*
 * Checks is_utf8 from both sides: sequences at the edges of the encoded lengths must pass, and
 * forms just outside those edges must fail, with a small helper turning each string view into the
 * byte span the function takes.
 */
#include "support/minisign/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace fenmar::minisign {
namespace {

bool utf8(std::string_view s) {
  return is_utf8(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(Utf8, AcceptsWellFormedTextAtEveryLengthBoundary) {
  // The empty string is in the list, so no bytes at all count as well-formed.
  for (std::string_view s : {"", "plain ascii\n", "\x7F", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80",
                             "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80",
                             "\xF4\x8F\xBF\xBF", "caf\xC3\xA9"}) {
    EXPECT_TRUE(utf8(s)) << s;
  }
}

TEST(Utf8, RejectsOverlongSurrogateTruncatedAndOutOfRangeForms) {
  // ED A0 80 would be U+D800, the first surrogate, while its accepted neighbour above, ED 9F BF,
  // is U+D7FF.
  for (std::string_view s : {"\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80",
                             "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF",
                             "\xC3", "\xE2\x82", "\xC3\x28", "ok\xE2\x82\x28"}) {
    EXPECT_FALSE(utf8(s)) << testing::PrintToString(std::string(s));
  }
}

}  // namespace
}  // namespace fenmar::minisign
