#include "support/base64/base64.h"

#include <gtest/gtest.h>

#include <numeric>

namespace fenmar::base64 {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

struct Vector {
  std::string_view plain;
  std::string_view encoded;
};

// RFC 4648, section 10.
constexpr Vector kVectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(encode(v.plain), v.encoded) << v.plain;
    auto decoded = decode(v.encoded);
    ASSERT_TRUE(decoded) << v.encoded << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, bytes_of(v.plain)) << v.encoded;
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
  std::vector<std::uint8_t> all(256 + 2);
  std::iota(all.begin(), all.end(), std::uint8_t{0});
  for (std::size_t len = 254; len <= all.size(); ++len) {
    const std::span<const std::uint8_t> input(all.data(), len);
    const std::string text = encode(input);
    EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
    auto back = decode(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_TRUE(std::equal(back->begin(), back->end(), input.begin(), input.end()));
  }
  // The two symbols above the letters and digits, at every position of a quad.
  EXPECT_EQ(encode(std::vector<std::uint8_t>{0xFB, 0xEF, 0xBE, 0xFF}), "++++/w==");
  EXPECT_EQ(*decode("++++/w=="), (std::vector<std::uint8_t>{0xFB, 0xEF, 0xBE, 0xFF}));
}

struct Rejection {
  std::string_view input;
  std::string_view message;
};

TEST(Base64, RejectsEveryNonCanonicalTextWithItsFirstFault) {
  const Rejection cases[] = {
      // A stray last byte that leaves one symbol over is named before anything else.
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"!m9v\n", "Invalid symbol 10, offset 4."},
      {"Zm9vZm9v\r", "Invalid symbol 13, offset 8."},
      // A valid symbol left over is a length fault, counted up to that symbol.
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9vZm9vZ", "Invalid input length: 9"},
      // Symbols outside the alphabet, front to back.
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9v-_==", "Invalid symbol 45, offset 4."},
      {"Zm9v_w==", "Invalid symbol 95, offset 4."},
      {"\xC3\xA9\x41\x41", "Invalid symbol 195, offset 0."},
      {"Zm9vYmFy\tZm9v", "Invalid symbol 9, offset 8."},
      {std::string_view("Zm\0v", 4), "Invalid symbol 0, offset 2."},
      // Padding anywhere but the end of the last quad is a bad symbol.
      {"Zm==Zm9v", "Invalid symbol 61, offset 2."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zm8==", "Invalid symbol 61, offset 3."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"=", "Invalid symbol 61, offset 0."},
      // Missing or short padding.
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      // Bits beyond the decoded bytes must be zero.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vZm9=", "Invalid last symbol 57, offset 6."},
      {"//==", "Invalid last symbol 47, offset 1."},
  };
  for (const auto& c : cases) {
    auto result = decode(c.input);
    ASSERT_FALSE(result) << "accepted: " << c.input;
    EXPECT_EQ(result.error().message, c.message) << c.input;
  }
}

TEST(Base64, DecodesTheEmptyTextToNothing) {
  auto result = decode("");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
}

}  // namespace
}  // namespace fenmar::base64
