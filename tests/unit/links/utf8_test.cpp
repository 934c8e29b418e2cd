/*
 * Feeds a table of byte strings to decode_utf8_lossy and is_valid_utf8 and checks both answers
 * against the same row. A row that needs a replacement mark must also be reported as invalid, and
 * one that comes through unchanged as valid.
 */
#include "links/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace fenmar::links {
namespace {

// The UTF-8 bytes of U+FFFD, the replacement character.
const std::string kFffd = "\xEF\xBF\xBD";

struct LossyCase {
  std::string input;
  std::string expected;
  bool valid;
};

class Utf8Lossy : public testing::TestWithParam<LossyCase> {};

TEST_P(Utf8Lossy, ReplacesEachMaximalIllFormedSubpartOnce) {
  const auto& c = GetParam();
  EXPECT_EQ(decode_utf8_lossy(std::string_view(c.input)), c.expected);
  EXPECT_EQ(is_valid_utf8(std::string_view(c.input)), c.valid);
}

// E2 82 could still have become a three-byte character, so it collapses into one mark; 80 may not
// follow E0, so E0 80 80 gives three. The split literal before "A" keeps the A from being read as
// another hex digit of the \x82 escape.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Lossy,
    testing::Values(
        LossyCase{"", "", true},
        LossyCase{"plain /home/u", "plain /home/u", true},
        LossyCase{"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        LossyCase{"a\x80z", "a" + kFffd + "z", false},                 // lone continuation
        LossyCase{"\xC0\xAF", kFffd + kFffd, false},                     // overlong lead: two subparts
        LossyCase{"\xE0\x80\x80", kFffd + kFffd + kFffd, false},         // overlong 3-byte
        LossyCase{"\xED\xA0\x80", kFffd + kFffd + kFffd, false},         // surrogate
        LossyCase{"\xE2\x82", kFffd, false},                             // truncated at the end
        LossyCase{"\xE2\x82" "A", kFffd + "A", false},                   // truncated before ASCII
        LossyCase{"\xF0\x9F\x98", kFffd, false},                         // truncated 4-byte
        LossyCase{"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, false},  // above U+10FFFF
        LossyCase{"\xFF\xFE", kFffd + kFffd, false},
        LossyCase{"\xF8\x88\x80\x80\x80", kFffd + kFffd + kFffd + kFffd + kFffd, false}));

}  // namespace
}  // namespace fenmar::links
