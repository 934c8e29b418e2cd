// Checked against files signed by the real minisign tool (tests/fixtures/minisign, made by
// make-fixtures.sh there).
#include "support/minisign/minisign.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "support/base64/base64.h"

namespace fenmar::minisign {
namespace {

// Binary mode keeps the bytes exactly as signed. A missing file fails the test here but still
// returns an empty string, since a function with a return value cannot use the ASSERT macros.
std::string read_fixture(std::string_view name) {
  std::ifstream in(std::string(FENMAR_FIXTURES_DIR "/minisign/") + std::string(name), std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Replaces the first occurrence only. The expectation guards the tests built on it: if the fixture
// text changed and nothing was replaced, a case would otherwise run on an unedited text.
std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Rewrites line `index` (0-based) of a minisign text, which holds base64, through `edit`.
std::string edit_line_bytes(const std::string& text, std::size_t index,
                            void (*edit)(std::vector<std::uint8_t>&)) {
  // getline drops the line feeds and the loop at the end puts one after each line, so a text that
  // ends in a line feed comes back the same except for the edited line.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto bytes = base64::decode(lines.at(index));
  EXPECT_TRUE(bytes);
  edit(*bytes);
  lines.at(index) = base64::encode(*bytes);
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// GoogleTest builds a new fixture object for each test, so the files are read afresh every time
// and the const members can be shared by the helpers without one test affecting another.
class MinisignFixtures : public testing::Test {
 protected:
  const std::string key_b64 = read_fixture("test.pub.b64");
  const std::string key_text = read_fixture("test.pub");
  const std::string other_key_text = read_fixture("other.pub");
  const std::vector<std::uint8_t> payload = bytes_of(read_fixture("payload.txt"));
  const std::string prehashed = read_fixture("payload.txt.minisig");
  const std::string legacy = read_fixture("payload.txt.legacy.minisig");
  const std::string other_key_signature = read_fixture("payload.txt.other-key.minisig");

  // Decodes the key anew on each call. On failure the test is marked failed and an all-default key
  // is returned so that the caller can carry on.
  PublicKey key() const {
    auto key = decode_public_key(key_b64);
    EXPECT_TRUE(key) << key.error().message;
    return key.value_or(PublicKey{});
  }
  // Folds the outcome into one string, "verified" or the error message, so a single comparison
  // covers both. It takes the signature file's plain text and adds the outer base64 layer that
  // verify expects.
  std::string verify_error(std::span<const std::uint8_t> data, const std::string& signature_text) const {
    auto result = verify(data, base64::encode(signature_text), key());
    return result ? "verified" : result.error().message;
  }
};

TEST_F(MinisignFixtures, AcceptsBothSignatureFormsMadeByTheTool) {
  // The base64 files were written by the system's base64 tool, an outside reference.
  EXPECT_EQ(base64::encode(key_text), key_b64);
  for (const char* name : {"payload.txt.minisig", "payload.txt.legacy.minisig"}) {
    const std::string signature_b64 = read_fixture(std::string(name) + ".b64");
    EXPECT_EQ(base64::encode(read_fixture(name)), signature_b64);
    auto result = verify(payload, signature_b64, key());
    EXPECT_TRUE(result) << name << ": " << result.error().message;
    // The overload that takes the key as base64 text must agree with the one that takes a decoded
    // key.
    auto with_key_text = verify(payload, signature_b64, key_b64);
    EXPECT_TRUE(with_key_text) << name << ": " << with_key_text.error().message;
  }
}

TEST_F(MinisignFixtures, ReadsKeyIdKeyAndTrustedCommentAsTheToolWroteThem) {
  // The tool names the key id in the key's comment line, most significant byte last.
  EXPECT_NE(key_text.find("minisign public key 1F29205C92B1755E"), std::string::npos)
      << "fixture key changed; update this test";
  const PublicKey k = key();
  std::string id;
  // The id is stored least significant byte first, so it is printed from the back: the stored
  // bytes begin with 5E and end with 1F.
  for (auto it = k.key_id.rbegin(); it != k.key_id.rend(); ++it) id += fmt::format("{:02X}", *it);
  EXPECT_EQ(id, "1F29205C92B1755E");

  auto signature = decode_signature(base64::encode(prehashed));
  ASSERT_TRUE(signature) << signature.error().message;
  EXPECT_TRUE(signature->prehashed);
  EXPECT_EQ(signature->key_id, k.key_id);
  EXPECT_EQ(signature->trusted_comment, "fenmar test fixture, prehashed");

  auto legacy_signature = decode_signature(base64::encode(legacy));
  ASSERT_TRUE(legacy_signature) << legacy_signature.error().message;
  EXPECT_FALSE(legacy_signature->prehashed);
  EXPECT_EQ(legacy_signature->trusted_comment, "fenmar test fixture, legacy");
}

TEST_F(MinisignFixtures, RejectsAChangedFileInBothForms) {
  // Three kinds of change: one flipped bit at the same length, one byte more, and no content at
  // all.
  auto changed = payload;
  changed[0] ^= 0x01;
  auto longer = payload;
  longer.push_back('\n');
  const std::vector<std::uint8_t> empty;
  for (const auto* signature : {&prehashed, &legacy}) {
    EXPECT_EQ(verify_error(changed, *signature), kVerificationFailed);
    EXPECT_EQ(verify_error(longer, *signature), kVerificationFailed);
    EXPECT_EQ(verify_error(empty, *signature), kVerificationFailed);
  }
}

TEST_F(MinisignFixtures, RejectsEditedSignatureParts) {
  // The trusted comment is bound to the signature by the global signature.
  EXPECT_EQ(verify_error(payload, replace_once(prehashed, "fixture, prehashed", "fixture, prehashed!")),
            kVerificationFailed);
  EXPECT_EQ(verify_error(payload, replace_once(legacy, "trusted comment: fenmar", "trusted comment: Fenmar")),
            kVerificationFailed);
  // A flipped bit in the file signature, then in the global signature.
  EXPECT_EQ(verify_error(payload, edit_line_bytes(prehashed, 1, [](auto& b) { b[20] ^= 0x80; })),
            kVerificationFailed);
  EXPECT_EQ(verify_error(payload, edit_line_bytes(prehashed, 3, [](auto& b) { b[5] ^= 0x01; })),
            kVerificationFailed);
  // Switching the form without re-signing.
  EXPECT_EQ(verify_error(payload, edit_line_bytes(prehashed, 1, [](auto& b) { b[1] = 'd'; })),
            kVerificationFailed);
  // The second byte of the decoded signature line selects the form, 'D' for prehashed and 'd' for
  // legacy. Either switch makes the verifier check the signature against the wrong input, the file
  // instead of its digest or the reverse.
  EXPECT_EQ(verify_error(payload, edit_line_bytes(legacy, 1, [](auto& b) { b[1] = 'D'; })),
            kVerificationFailed);
}

TEST_F(MinisignFixtures, RejectsASignatureOfAnotherKey) {
  // The key id is compared before any signature check, which is why a foreign key gets its own
  // message and not the general failure.
  EXPECT_EQ(verify_error(payload, other_key_signature), kDifferentKey);
  auto other = decode_public_key(base64::encode(other_key_text));
  ASSERT_TRUE(other) << other.error().message;
  auto result = verify(payload, base64::encode(prehashed), *other);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kDifferentKey);
  // Same key id, other key: the key id alone proves nothing.
  PublicKey impostor = *other;
  // Copying the id gets past that comparison, so the failure now has to come from the signature
  // check itself.
  impostor.key_id = key().key_id;
  result = verify(payload, base64::encode(prehashed), impostor);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kVerificationFailed);
}

TEST_F(MinisignFixtures, AcceptsCarriageReturnLineEnds) {
  std::string crlf;
  // Every line feed becomes a carriage return and line feed pair, including the one that ends the
  // file.
  for (char c : prehashed) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(verify_error(payload, crlf), "verified");
}

struct Case {
  const char* what;
  std::string input;  // base64 text as handed to the decoder
  std::string message;
};

TEST_F(MinisignFixtures, NamesEachFaultOfASignatureText) {
  const auto b64 = [](std::string_view s) { return base64::encode(s); };
  // Returns the first n lines with their line feeds, and an empty string for 0. The text must have
  // at least n lines, or the search fails and the position wraps to 0.
  const auto lines_of = [&](std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) at = prehashed.find('\n', at) + 1;
    return prehashed.substr(0, at);
  };
  // The second line including its line feed, cut out by the difference in length between the first
  // two lines and the first. A replacement for it therefore has to bring its own line feed.
  const std::string signature_line = prehashed.substr(lines_of(1).size(), lines_of(2).size() - lines_of(1).size());
  // Worked offsets: "untrusted" fills 0 to 8, so the space, symbol 32, is at 9. Cutting at 100
  // symbols and adding a line feed gives 101, one more than 25 quads, so the last byte at offset
  // 100 is named. The message for text that is not UTF-8 quotes the base64 input, not the decoded
  // bytes.
  const std::vector<Case> cases = {
      // The file's text itself instead of its base64: the decoder names the first stray byte,
      // or a trailing newline when the length leaves one symbol over.
      {"text, not base64", prehashed, "Invalid symbol 32, offset 9."},
      {"text with a trailing newline", legacy, fmt::format("Invalid symbol 10, offset {}.", legacy.size() - 1)},
      {"base64 broken by a line feed", b64(prehashed).substr(0, 100) + "\n", "Invalid symbol 10, offset 100."},
      {"not UTF-8", b64("\xFF\xFE untrusted"), fmt::format(fmt::runtime(kNotUtf8), b64("\xFF\xFE untrusted"))},
      {"empty", "", std::string(kInvalidEncoding)},
      {"comment only", b64("untrusted comment: x\n"), std::string(kInvalidEncoding)},
      {"no trusted comment", b64(lines_of(2)), std::string(kInvalidEncoding)},
      {"no global signature", b64(lines_of(3)), std::string(kInvalidEncoding)},
      {"trusted comment without its prefix",
       b64(replace_once(prehashed, "\ntrusted comment: ", "\ntrusted: ")), std::string(kInvalidEncoding)},
      {"signature line not base64", b64(replace_once(prehashed, signature_line, "RUR!\n")),
       std::string(kInvalidEncoding)},
      {"signature line too short",
       b64(edit_line_bytes(prehashed, 1, [](auto& b) { b.pop_back(); })), std::string(kInvalidEncoding)},
      {"global signature too long",
       b64(edit_line_bytes(prehashed, 3, [](auto& b) { b.push_back(0); })), std::string(kInvalidEncoding)},
      {"unknown algorithm",
       b64(edit_line_bytes(prehashed, 1, [](auto& b) { b[1] = 'x'; })), std::string(kUnsupportedAlgorithm)},
      {"unknown algorithm family",
       b64(edit_line_bytes(prehashed, 1, [](auto& b) { b[0] = 'e'; })), std::string(kUnsupportedAlgorithm)},
      // Only a carriage return before a line feed ends a line; a last one on its own is part of
      // the line.
      {"global signature ending in a lone carriage return", b64(prehashed.substr(0, prehashed.size() - 1) + "\r"),
       std::string(kInvalidEncoding)},
  };
  // Payload and key are good in every case, so the message can only come from the signature text.
  for (const auto& c : cases) {
    auto result = verify(payload, c.input, key());
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
  }
}

TEST_F(MinisignFixtures, NamesEachFaultOfAPublicKeyBeforeLookingAtTheSignature) {
  const auto b64 = [](std::string_view s) { return base64::encode(s); };
  // The key text has 113 bytes, 28 quads and one left over, so its final line feed at 112 is
  // named. Its base64 has 152 symbols with one padding sign at 151, which becomes a bad symbol
  // once anything follows it. Cutting to 149 leaves one symbol beyond 37 quads. The decoded key
  // line holds 42 bytes: 2 for the algorithm, 8 for the id and 32 for the key, so 41 is one short.
  const std::vector<Case> cases = {
      {"key file text, not base64", key_text, "Invalid symbol 10, offset 112."},
      {"last padding cut off", key_b64.substr(0, key_b64.size() - 1), "Invalid padding"},
      {"a symbol after the padding", key_b64 + "A", "Invalid symbol 61, offset 151."},
      {"one symbol over", key_b64.substr(0, 149), "Invalid input length: 149"},
      {"not UTF-8", b64("\xC0\x80"), fmt::format(fmt::runtime(kNotUtf8), b64("\xC0\x80"))},
      {"comment only", b64("untrusted comment: minisign public key\n"), std::string(kInvalidEncoding)},
      {"key line cut short",
       b64(edit_line_bytes(key_text, 1, [](auto& b) { b.resize(41); })), std::string(kInvalidEncoding)},
      {"key line with trailing space", b64(replace_once(key_text, "c/z\n", "c/z \n")),
       std::string(kInvalidEncoding)},
      {"key line ending in a lone carriage return", b64(replace_once(key_text, "c/z\n", "c/z\r")),
       std::string(kInvalidEncoding)},
      {"unknown algorithm",
       b64(edit_line_bytes(key_text, 1, [](auto& b) { b[1] = 'C'; })), std::string(kUnsupportedAlgorithm)},
  };
  for (const auto& c : cases) {
    auto key_result = decode_public_key(c.input);
    ASSERT_FALSE(key_result) << c.what;
    EXPECT_EQ(key_result.error().message, c.message) << c.what;
    // With a damaged signature as well, the key's fault is the one reported.
    auto result = verify(payload, "not base64 at all", c.input);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
  }
}

TEST_F(MinisignFixtures, VerifiesAByteSpanInPlace) {
  std::vector<std::byte> data(payload.size());
  // std::byte has no implicit conversion from an integer, so each element is converted explicitly.
  std::transform(payload.begin(), payload.end(), data.begin(), [](auto b) { return std::byte{b}; });
  auto result = verify(std::span<const std::byte>(data), read_fixture("payload.txt.minisig.b64"), key());
  EXPECT_TRUE(result) << result.error().message;
}

TEST_F(MinisignFixtures, VerifyingPiecesAsTheyArriveAgreesWithVerifyingTheWhole) {
  auto changed = payload;
  // The length stays the same, so only the content of a piece in the middle can give the change
  // away.
  changed[payload.size() / 2] ^= 0x01;
  const std::string b64_prehashed = base64::encode(prehashed);
  // One expected result serves both the whole-file check and the piecewise one, since the two must
  // agree down to the message.
  struct StreamCase {
    const char* what;
    const std::vector<std::uint8_t>* data;
    std::string signature;
    std::string key;
    bool streams;  // whether the digest is taken as the pieces arrive
    std::string result;
  };
  // Streaming needs a prehashed signature, because a legacy one signs the file itself and not a
  // digest. It is also off when the key or signature cannot be decoded or the key ids differ. An
  // edited trusted comment still streams, as that fault only shows at the end.
  const std::vector<StreamCase> cases = {
      {"prehashed", &payload, b64_prehashed, key_b64, true, "verified"},
      {"legacy", &payload, base64::encode(legacy), key_b64, false, "verified"},
      {"prehashed, changed file", &changed, b64_prehashed, key_b64, true, std::string(kVerificationFailed)},
      {"legacy, changed file", &changed, base64::encode(legacy), key_b64, false, std::string(kVerificationFailed)},
      {"edited trusted comment", &payload,
       base64::encode(replace_once(prehashed, "fixture, prehashed", "fixture, prehashed!")), key_b64, true,
       std::string(kVerificationFailed)},
      {"another key's signature", &payload, base64::encode(other_key_signature), key_b64, false,
       std::string(kDifferentKey)},
      {"signature as text", &payload, prehashed, key_b64, false, "Invalid symbol 32, offset 9."},
      {"damaged key", &payload, b64_prehashed, key_b64.substr(0, 149), false, "Invalid input length: 149"},
  };
  for (const auto& c : cases) {
    auto whole = verify(*c.data, c.signature, c.key);
    EXPECT_EQ(whole ? "verified" : whole.error().message, c.result) << c.what;
    // Pieces of 1 and 7 bytes split the data at many places, and the last size passes it in one
    // go. Each run gets a fresh verifier, and the last piece is clamped to what remains: 10 bytes
    // in sevens would be 7, then 3.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.data->size()}) {
      StreamVerifier verifier(c.signature, c.key);
      EXPECT_EQ(verifier.streaming(), c.streams) << c.what;
      for (std::size_t at = 0; at < c.data->size(); at += piece)
        verifier.update(std::span(*c.data).subspan(at, std::min(piece, c.data->size() - at)));
      // finish receives the whole data again, which the legacy form needs because no digest was
      // taken on the way. Faults in the key or signature given to the constructor are also
      // reported here, so update may be called before they are known.
      auto result = verifier.finish(*c.data);
      EXPECT_EQ(result ? "verified" : result.error().message, c.result) << c.what << ", pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace fenmar::minisign
