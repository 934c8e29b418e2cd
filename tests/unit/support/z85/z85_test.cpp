/*
 * Pins the Z85 encoder to exact output strings, including both ends of the 32-bit range, and to
 * its refusal of uneven lengths. Successful encodings pass through one helper that unwraps the
 * result, while the refusal test calls the encoder directly so that it can read the error.
 */
#include "support/z85/z85.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace fenmar::z85 {
namespace {

std::string must_encode(const std::vector<std::uint8_t>& bytes) {
  auto text = encode(bytes);
  EXPECT_TRUE(text) << text.error().message;
  // A failed encode falls back to a default text so the test can go on; the expectation above has
  // already marked it as failed.
  return text.value_or("");
}

TEST(Z85, EncodesTheReferenceVectorAndTheExtremes) {
  // The test vector of the Z85 definition.
  EXPECT_EQ(must_encode({0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}), "HelloWorld");
  EXPECT_EQ(must_encode({0, 0, 0, 0}), "00000");
  // The largest group, 4294967295, splits into the base-85 digits 82, 23, 54, 12 and 0.
  EXPECT_EQ(must_encode({0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
  EXPECT_EQ(must_encode({}), "");
}

TEST(Z85, TurnsSixteenBytesIntoTwentySafeCharacters) {
  std::vector<std::uint8_t> key(16);
  std::iota(key.begin(), key.end(), std::uint8_t{0});
  const std::string text = must_encode(key);
  EXPECT_EQ(text, "009c61o!#m2NH?C3>iWS");
  for (std::uint8_t& b : key) b = static_cast<std::uint8_t>(0xFF - b);
  const std::string inverted = must_encode(key);
  ASSERT_EQ(inverted.size(), 20u);
  EXPECT_EQ(inverted.find_first_of("\"'\\`"), std::string::npos) << inverted;
}

TEST(Z85, RefusesALengthThatIsNotAMultipleOfFour) {
  for (std::size_t len : {1u, 2u, 3u, 5u, 15u, 17u}) {
    auto text = encode(std::vector<std::uint8_t>(len));
    ASSERT_FALSE(text) << len;
    EXPECT_EQ(text.error().message, "Z85 input length " + std::to_string(len) + " is not a multiple of 4");
  }
}

}  // namespace
}  // namespace fenmar::z85
