/*
 * Checks the text form of an invoke key, the match against a candidate text, and the filling of a
 * script template. Most tests start from fixed bytes whose text is known, while one draws random
 * keys and can check just their form. Creating a key and filling a template can both fail, so each
 * test asserts the result before using it.
 */
#include "bridge/invoke_key.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace fenmar::bridge {
namespace {

// Z85 of these 16 bytes, as the reference vector of the encoding gives for its first 8.
constexpr std::array<uint8_t, 16> kBytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B,
                                            0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
// Z85 writes 4 bytes as 5 characters, so 16 bytes give 20: the first four bytes are "Hello", the
// next four "World", and the pair repeats.
constexpr std::string_view kText = "HelloWorldHelloWorld";

TEST(InvokeKey, IsTheZ85OfItsBytes) {
  auto key = InvokeKey::from_bytes(kBytes);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->matches(kText));
  auto script = key->fill("const KEY = '@@INVOKE_KEY@@';");
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, "const KEY = 'HelloWorldHelloWorld';");
}

TEST(InvokeKey, RefusesEveryOtherText) {
  auto key = InvokeKey::from_bytes(kBytes);
  ASSERT_TRUE(key);
  // One character short, one too long, and a case change at either end. The two texts with a NUL
  // carry explicit lengths, since without them the view would end at the NUL and the last text
  // would be the key itself.
  for (std::string_view other : {std::string_view(""), std::string_view("HelloWorldHelloWorl"),
                                 std::string_view("HelloWorldHelloWorldH"), std::string_view("helloWorldHelloWorld"),
                                 std::string_view("HelloWorldHelloWorlD"), std::string_view("HelloWorldHello\0orld", 20),
                                 std::string_view("HelloWorldHelloWorld\0", 21)})
    EXPECT_FALSE(key->matches(other)) << other;
}

TEST(InvokeKey, GeneratedKeysAreTwentyCharactersAndDiffer) {
  std::set<std::string> scripts;
  for (int i = 0; i < 8; ++i) {
    auto key = InvokeKey::generate();
    ASSERT_TRUE(key);
    // The template is the bare placeholder, so the filled script is the key's own text.
    auto script = key->fill("@@INVOKE_KEY@@");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->size(), InvokeKey::kTextLength);
    // The key must sit in a single-quoted script string as it is.
    EXPECT_EQ(script->find_first_of("'\"\\`\n"), std::string::npos) << *script;
    EXPECT_TRUE(key->matches(*script));
    scripts.insert(*script);
  }
  // The set drops duplicates, so a size of 8 means no two keys were equal.
  EXPECT_EQ(scripts.size(), 8u);
}

TEST(InvokeKey, TheTemplateMustHoldThePlaceholderOnce) {
  auto key = InvokeKey::from_bytes(kBytes);
  ASSERT_TRUE(key);
  // Zero and two placeholders get the same refusal.
  for (std::string_view bad : {"no key here", "@@INVOKE_KEY@@ and @@INVOKE_KEY@@"}) {
    auto script = key->fill(bad);
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error().message, "the transport script must hold the invoke key placeholder exactly once");
  }
}

}  // namespace
}  // namespace fenmar::bridge
