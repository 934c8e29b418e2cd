// The fast JSON reader of page messages and the writer of page scripts give exactly what the
// JSON library gives, on the texts they take over and on the ones they leave to it.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/json_reader.h"
#include "host/core/page_script.h"

namespace fenmar::bridge {
namespace {

using nlohmann::json;
using host::PageJson;

// Equal including the kind of each number (unsigned, signed, floating) and the key order.
template <typename Json>
bool same(const Json& a, const Json& b) {
  // The library's own == compares numbers across kinds, so 1 and 1.0 would pass as equal. The type
  // check has to come first to tell them apart.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both objects are walked in step, so a different key order fails even when the contents
    // agree. The size check above keeps j from running past its end.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i.key() != j.key() || !same(*i, *j)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
      if (!same(a[k], b[k])) return false;
    return true;
  }
  // Just scalars arrive here, and their types are already known to be equal.
  return a == b;
}

// The last argument turns exceptions off: a bad text gives a discarded value that the caller has
// to test for.
json library_parse(std::string_view text) { return json::parse(text.begin(), text.end(), nullptr, false); }

TEST(FastJsonReader, ReadsWhatTheLibraryReads) {
  const std::vector<std::string> texts = {
      "0", "7", "-7", "123456789012345678", "-123456789012345678", "true", "false", "null", "[]", "{}", " [ 1 , 2 ] ",
      R"("plain")", R"("esc \" \\ \/ \b \f \n \r \t")", R"("\u0000\u001f\u00e9\u20ac\ud83d\ude00")",
      "\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8 \x7f\"", R"({"b":1,"a":[true,null,{"c":"d"}]})",
      R"({"a":1,"a":2})", R"({"cmd":"plugin:path|join","callback":1,"error":2,"payload":{"paths":["/x"]}})",
      "[" + std::string(300, ' ') + "]", "\"" + std::string(1 << 20, 'a') + "\"",
  };
  for (const auto& text : texts) {
    // An empty result means that the text is left to the library, not that the text is bad. These
    // texts must be taken over, so an empty result fails here.
    auto fast = read_json_fast(text);
    ASSERT_TRUE(fast.has_value()) << text.substr(0, 80);
    EXPECT_TRUE(same(*fast, library_parse(text))) << text.substr(0, 80);
  }
}

// Some of these are valid JSON that the library does read, such as 1.5, -0 and the 19-digit
// integer, while 18 digits are read above. The broken strings include a lone surrogate escape, an
// encoded surrogate (ED A0 80), a code point above U+10FFFF (F4 90 80 80) and an overlong form (E0
// 80 AF).
TEST(FastJsonReader, LeavesToTheLibraryWhatItDoesNotRead) {
  // Not JSON, or numbers and forms the library has its own rules for.
  const std::vector<std::string> texts = {
      "", " ", "1.5", "1e3", "-0", "01", "1234567890123456789", "\xef\xbb\xbf{}", "[1,]", "{\"a\" 1}", "{\"a\":}",
      "tru", "1 2", "[1]x", R"("\x")", "\"a\nb\"", R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", "\"\xc3\"",
      "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe0\x80\xaf\"", "\"\xff\"", "\"open",
      std::string(kFastJsonDepth + 1, '[') + std::string(kFastJsonDepth + 1, ']'),
  };
  for (const auto& text : texts) EXPECT_FALSE(read_json_fast(text).has_value()) << text.substr(0, 80);
}

TEST(FastJsonReader, AgreesWithTheLibraryOnRandomTexts) {
  const char* pieces[] = {"1", "-2", "0", "3.5", "\"s\"", "\"\\n\"", "\"\\u0041\"", "\"\xc3\xa9\"", "true", "null",
                          "[", "]", "{", "}", ",", ":", " ", "\"k\":", "\\", "\xff", "\x01", "\"", "u"};
  // The fixed seed and the plain % instead of a library distribution give the same texts on each
  // run and platform, so a failure can be repeated.
  std::mt19937 random(28);
  int read = 0;
  for (int n = 0; n < 50000; ++n) {
    std::string text;
    // Joins 0 to 9 pieces; zero pieces give the empty text.
    for (int k = static_cast<int>(random() % 10); k > 0; --k) text += pieces[random() % std::size(pieces)];
    auto fast = read_json_fast(text);
    // A refusal is fine for any text. What must not happen is that the fast reader accepts a text
    // which the library rejects or reads differently.
    if (!fast) continue;
    ++read;
    auto library = library_parse(text);
    ASSERT_FALSE(library.is_discarded()) << text;
    ASSERT_TRUE(same(*fast, library)) << text;
  }
  // Without this bound, a reader that refused everything would pass the loop above.
  EXPECT_GT(read, 1000);
}

TEST(ScriptJson, WritesWhatTheLibraryWrites) {
  std::vector<std::string> texts = {"", "plain", "\"", "\\", "\x7f", "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x98\x80",
                                    // not UTF-8: the library's replacement characters
                                    "\xc3", "a\xc3(", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf", "ab\xff" "cd",
                                    std::string(1 << 20, 'a') + "\n\xe2\x82\xac"};
  // Adds the 32 control characters, NUL included, since the string is built from a count and a
  // character. The "x" shows that writing goes on after the escape.
  for (int c = 0; c < 0x20; ++c) texts.push_back(std::string(1, static_cast<char>(c)) + "x");
  std::mt19937 random(28);
  for (int n = 0; n < 5000; ++n) {
    std::string text;
    // Random bytes are seldom valid UTF-8, so these texts mostly exercise the replacement of
    // broken sequences.
    for (int k = static_cast<int>(random() % 12); k > 0; --k) text += static_cast<char>(random() % 256);
    texts.push_back(text);
  }
  // Compact output, with non-ASCII characters written as they are and invalid UTF-8 replaced
  // instead of throwing.
  auto library = [](const PageJson& value) { return value.dump(-1, ' ', false, PageJson::error_handler_t::replace); };
  for (const auto& text : texts) {
    const PageJson value = text;
    // The text serves as a key and as an array element, next to the other kinds of value and the
    // two empty containers.
    const PageJson record = {{text, {text, 1, -2, 2.5, nullptr, true}}, {"empty", PageJson::object()}, {"list", PageJson::array()}};
    // The message is cut to 40 bytes because one text is over a megabyte long.
    ASSERT_EQ(host::core::script_json(value), library(value)) << testing::PrintToString(text.substr(0, 40));
    ASSERT_EQ(host::core::script_json(record), library(record)) << testing::PrintToString(text.substr(0, 40));
  }
}

}  // namespace
}  // namespace fenmar::bridge
