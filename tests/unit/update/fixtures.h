/*
 * Reads the test key, the payload and its signatures from the folder in FENMAR_FIXTURES_DIR, which
 * the build has to define as a string literal.
 */
#pragma once
// The minisign fixtures, read as the update manifest and the configuration carry them.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fenmar::update::testing {

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(FENMAR_FIXTURES_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Removes line ends at the end only: "abc\r\n" becomes "abc".
inline std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

inline std::string test_pubkey() { return trimmed(read_fixture("minisign/test.pub.b64")); }
// Not trimmed, since the signatures cover the exact bytes.
inline std::string payload() { return read_fixture("minisign/payload.txt"); }
inline std::string payload_signature() { return trimmed(read_fixture("minisign/payload.txt.minisig.b64")); }
inline std::string legacy_signature() { return trimmed(read_fixture("minisign/payload.txt.legacy.minisig.b64")); }
inline std::string other_key_signature() {
  return trimmed(read_fixture("minisign/payload.txt.other-key.minisig.b64"));
}

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace fenmar::update::testing
