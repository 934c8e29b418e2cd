/*
 * Fixes the bytes that one launch sends to another: the working directory and the arguments,
 * joined by bars and closed by one NUL. build_handoff_payload writes them; decode_handoff reads
 * them back, given the kind tag and the declared length that travel beside the bytes. Bars are not
 * escaped, so an argument that contains one comes back as several.
 */
#include "links/handoff_payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fenmar::links {
namespace {

using namespace std::string_literals;

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// U+FFFD, the replacement character, in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(HandoffPayloadBuild, DirectoryBarArgumentsAndOneNul) {
  const std::vector<std::string> args{"/usr/bin/fenmar-desktop", "--flag", "fenmar://open/chat/42"};
  // The s suffix keeps the final NUL as part of the text; a plain literal would end before it and
  // the comparison would fail.
  EXPECT_EQ(build_handoff_payload("/home/user/work", args),
            bytes("/home/user/work|/usr/bin/fenmar-desktop|--flag|fenmar://open/chat/42\0"s));
}

TEST(HandoffPayloadBuild, ProgramPathAloneAndEmptyArguments) {
  EXPECT_EQ(build_handoff_payload("/tmp", std::vector<std::string>{"fenmar-desktop"}),
            bytes("/tmp|fenmar-desktop\0"s));
  // An empty argument stays as two bars in a row, so the arguments after it keep their positions.
  EXPECT_EQ(build_handoff_payload("/tmp", std::vector<std::string>{"fd", "", "x"}),
            bytes("/tmp|fd||x\0"s));
}

// A directory with a bad byte is dropped whole, unlike an argument, which is repaired, since a
// repaired path would name another folder. The leading bar stays, so "fd" is not read as the
// directory.
TEST(HandoffPayloadBuild, DirectoryThatIsNotUtf8IsSentEmpty) {
  EXPECT_EQ(build_handoff_payload("/home/\xFFuser", std::vector<std::string>{"fd"}),
            bytes("|fd\0"s));
}

TEST(HandoffPayloadBuild, ArgumentsAreRepairedToUtf8) {
  // The literal is split so that the hex escape does not take in the following "b" as a further
  // digit.
  EXPECT_EQ(build_handoff_payload("/", std::vector<std::string>{"fd", "a\xFF" "b"}),
            bytes("/|fd|a" + kFffd + "b" + std::string(1, '\0')));
}

TEST(HandoffPayloadDecode, RoundTripsWhatTheSenderBuilds) {
  const std::vector<std::string> args{"/opt/fd", "fenmar://open/chat/42?tab=files#top", "\xC3\xA9"};
  const auto payload = build_handoff_payload("/home/\xC3\xA9", args);
  const auto decoded = decode_handoff(kHandoffKind, payload.size(), payload);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (Handoff{"/home/\xC3\xA9", args}));
}

struct DecodeCase {
  // Used as the test's name suffix, so it has to be unique and hold no spaces or punctuation.
  const char* name;
  uint64_t kind;
  std::string bytes;
  uint64_t declared;  // SIZE_MAX: the buffer's own size
  std::optional<Handoff> expected;
};

class HandoffDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(HandoffDecode, ReadsCraftedPayloads) {
  const auto& c = GetParam();
  const auto data = bytes(c.bytes);
  const uint64_t declared = c.declared == SIZE_MAX ? data.size() : c.declared;
  EXPECT_EQ(decode_handoff(c.kind, declared, data), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandoffDecode,
    testing::Values(
        DecodeCase{"OtherKindTag", 1543, "/d|a\0"s, SIZE_MAX, std::nullopt},
        DecodeCase{"KindTagZero", 0, "/d|a\0"s, SIZE_MAX, std::nullopt},
        DecodeCase{"MissingNulReadsToTheDeclaredEnd", kHandoffKind, "/d|fd|x", SIZE_MAX,
                   Handoff{"/d", {"fd", "x"}}},
        DecodeCase{"DeclaredLengthShorterThanTheBytes", kHandoffKind, "/d|fd|fenmar://x\0"s, 8,
                   Handoff{"/d", {"fd", "fe"}}},
        DecodeCase{"DeclaredLengthLongerThanTheBytes", kHandoffKind, "/d|fd", 1000, Handoff{"/d", {"fd"}}},
        DecodeCase{"StopsAtTheFirstNul", kHandoffKind, "/d|a\0|b\0"s, SIZE_MAX, Handoff{"/d", {"a"}}},
        DecodeCase{"InvalidUtf8IsReplaced", kHandoffKind, "/\xFF|a\xC3|\xE2\x82\xAC\0"s, SIZE_MAX,
                   Handoff{"/" + kFffd, {"a" + kFffd, "\xE2\x82\xAC"}}},
        DecodeCase{"BarInsideAnArgumentSplitsIt", kHandoffKind,
                   "/d|fd|fenmar://x/a|b?c|d\0"s, SIZE_MAX,
                   Handoff{"/d", {"fd", "fenmar://x/a", "b?c", "d"}}},
        DecodeCase{"NoBarMeansNoArguments", kHandoffKind, "/only/dir\0"s, SIZE_MAX,
                   Handoff{"/only/dir", {}}},
        DecodeCase{"EmptyPayload", kHandoffKind, "", SIZE_MAX, Handoff{"", {}}},
        DecodeCase{"LoneNul", kHandoffKind, "\0"s, SIZE_MAX, Handoff{"", {}}},
        DecodeCase{"EmptyDirectoryAndEmptyPieces", kHandoffKind, "||\0"s, SIZE_MAX,
                   Handoff{"", {"", ""}}},
        DecodeCase{"DeclaredZero", kHandoffKind, "/d|a", 0, Handoff{"", {}}}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenmar::links
