#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace fenmar::platform {
namespace {

TEST(Random, FillsBuffersOfAnySizeAndDoesNotRepeat) {
  std::array<uint8_t, 4096> a{}, b{};
  random_bytes(a);
  random_bytes(b);
  EXPECT_NE(a, b);
  // 4096 random bytes without a single byte value missing is near certain (1 - 256 * (255/256)^4096).
  std::set<uint8_t> seen(a.begin(), a.end());
  EXPECT_EQ(seen.size(), 256u);
  random_bytes(std::span<uint8_t>());  // an empty buffer is fine

  std::set<uint32_t> words;
  for (int i = 0; i < 100; ++i) words.insert(random_u32());
  EXPECT_EQ(words.size(), 100u);
}

}  // namespace
}  // namespace fenmar::platform
