/*
 * Turns minisign key and signature texts into fixed-size structs and checks data against them with
 * libsodium. Text passes two base64 layers: the whole file is decoded and checked as UTF-8, then
 * cut into lines, and the lines that hold binary data are decoded again to an exact length.
 * Verification compares key ids, then checks the signature over the data or its digest, then the
 * global signature. StreamVerifier takes the digest piece by piece and ends in the same two
 * checks, or falls back to verify() on the whole file.
 */
#include "support/minisign/minisign.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "support/base64/base64.h"
#include "support/minisign/utf8.h"

namespace fenmar::minisign {
namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
// The sums are algorithm tag, key id and payload: 42 bytes for a key line, 74 for a signature
// line. decode_line() enforces them, and the fixed offsets used when filling the structs rely on
// that.
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureBytes = 64;

// The outer layer: base64 of a text file. A text that decodes to something other than UTF-8
// is named in the message, since it is most likely not what the packaging produced.
Result<std::string> decode_file_text(std::string_view base64) {
  auto bytes = base64::decode(base64);
  if (!bytes) return std::unexpected(bytes.error());
  if (!is_utf8(*bytes)) return fail(fmt::format(fmt::runtime(kNotUtf8), base64));
  return std::string(bytes->begin(), bytes->end());
}

// Line by line, a line feed ending each line and a carriage return directly before it dropped.
// A carriage return that no line feed follows stays in the line (and makes it malformed).
class Lines {
 public:
  // Keeps only a view, so the text must outlive this object and the lines taken from it.
  explicit Lines(std::string_view text) : rest_(text) {}

  Result<std::string_view> next() {
    // Running out of lines counts as a malformed file. An empty line before a line feed is still
    // returned, but after "a\n" nothing is left and a second call fails here.
    if (rest_.empty()) return fail(std::string(kInvalidEncoding));
    const std::size_t end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

 private:
  std::string_view rest_;
};

// The inner layer: one base64 line of a known length. Any fault there is a malformed file.
Result<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t length) {
  auto bytes = base64::decode(line);
  // The decoder's own message is dropped here, whereas decode_file_text() passes it on.
  if (!bytes || bytes->size() != length) return fail(std::string(kInvalidEncoding));
  return std::move(*bytes);
}

// Yields whether the signature covers a digest. Needs at least two bytes, which decode_line() has
// ensured for both callers.
Result<bool> read_algorithm(std::span<const std::uint8_t> bytes) {
  if (bytes[0] == 'E' && bytes[1] == 'd') return false;
  if (bytes[0] == 'E' && bytes[1] == 'D') return true;
  return fail(std::string(kUnsupportedAlgorithm));
}

bool sodium_ready() {
  // Runs once, on first use, and keeps the outcome, a failure included. sodium_init() returns 1
  // when the library was already set up, so only a negative value is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool ed25519_verify(std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message, const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.key.data()) == 0;
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view base64) {
  auto text = decode_file_text(base64);
  if (!text) return std::unexpected(text.error());
  Lines lines(*text);
  // The comment line must exist, but its content is not looked at.
  if (auto comment = lines.next(); !comment) return std::unexpected(comment.error());
  auto key_line = lines.next();
  if (!key_line) return std::unexpected(key_line.error());
  auto bytes = decode_line(*key_line, kKeyLineBytes);
  if (!bytes) return std::unexpected(bytes.error());
  // Either tag passes for a key and the result is not kept; the signature's own tag picks the
  // form.
  if (auto algorithm = read_algorithm(*bytes); !algorithm) return std::unexpected(algorithm.error());

  PublicKey key;
  // After the two tag bytes, bytes 2 to 9 are the key id and 10 to 41 the key.
  std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->begin() + 2 + key.key_id.size(), key.key.size(), key.key.begin());
  return key;
}

Result<Signature> decode_signature(std::string_view base64) {
  auto text = decode_file_text(base64);
  if (!text) return std::unexpected(text.error());
  Lines lines(*text);
  if (auto comment = lines.next(); !comment) return std::unexpected(comment.error());

  auto signature_line = lines.next();
  if (!signature_line) return std::unexpected(signature_line.error());
  auto signature_bytes = decode_line(*signature_line, kSignatureLineBytes);
  if (!signature_bytes) return std::unexpected(signature_bytes.error());

  auto comment_line = lines.next();
  if (!comment_line) return std::unexpected(comment_line.error());
  if (!comment_line->starts_with(kTrustedCommentPrefix)) return fail(std::string(kInvalidEncoding));

  auto global_line = lines.next();
  if (!global_line) return std::unexpected(global_line.error());
  auto global_bytes = decode_line(*global_line, kGlobalSignatureBytes);
  if (!global_bytes) return std::unexpected(global_bytes.error());

  // The tag is judged after all four lines are read, so a file that is both malformed and of an
  // unknown algorithm reports the encoding fault.
  auto prehashed = read_algorithm(*signature_bytes);
  if (!prehashed) return std::unexpected(prehashed.error());

  Signature signature;
  signature.prehashed = *prehashed;
  auto at = signature_bytes->begin() + 2;
  std::copy_n(at, signature.key_id.size(), signature.key_id.begin());
  at += signature.key_id.size();
  std::copy_n(at, signature.signature.size(), signature.signature.begin());
  // The global signature covers the comment without its prefix, so the prefix must be gone before
  // check_signatures() builds the signed bytes.
  signature.trusted_comment = std::string(comment_line->substr(kTrustedCommentPrefix.size()));
  std::copy(global_bytes->begin(), global_bytes->end(), signature.global_signature.begin());
  return signature;
}

namespace {

using Digest = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

// The check of the signature over `signed_data` (the file, or its digest for the prehashed
// form), then of the global signature, which binds the trusted comment to the signature.
Result<void> check_signatures(std::span<const std::uint8_t> signed_data, const Signature& signature,
                              const PublicKey& key) {
  if (!ed25519_verify(signature.signature, signed_data, key)) return fail(std::string(kVerificationFailed));
  // The message of the global signature is the 64 signature bytes directly followed by the comment
  // text; a 10-byte comment makes 74 bytes.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (!ed25519_verify(signature.global_signature, signed_comment, key)) {
    return fail(std::string(kVerificationFailed));
  }
  return {};
}

}  // namespace

Result<void> verify(std::span<const std::uint8_t> data, const Signature& signature,
                    const PublicKey& key) {
  // Compared first, so that another key gets its own message and no hashing is spent on it.
  if (signature.key_id != key.key_id) return fail(std::string(kDifferentKey));
  if (!sodium_ready()) return fail(std::string(kVerificationFailed));

  // Both forms read the file in place: the prehashed one through the streaming hash, the
  // legacy one through the signature check's own single pass. Large installers are not copied.
  if (!signature.prehashed) return check_signatures(data, signature, key);
  Digest digest{};
  crypto_generichash_state state;
  // An unkeyed hash with 64 bytes of output; init and final must be given the same length.
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  crypto_generichash_update(&state, data.data(), data.size());
  crypto_generichash_final(&state, digest.data(), digest.size());
  return check_signatures(digest, signature, key);
}

struct StreamVerifier::HashState {
  crypto_generichash_state hash;
};

StreamVerifier::StreamVerifier(std::string_view signature_base64, std::string_view public_key_base64)
    : signature_base64_(signature_base64), public_key_base64_(public_key_base64) {
  auto key = decode_public_key(public_key_base64_);
  if (!key) return;
  auto signature = decode_signature(signature_base64_);
  // Each early return leaves state_ null. finish() then goes through verify() with the stored
  // texts, which gives the fitting error or handles the legacy form.
  if (!signature || !signature->prehashed || signature->key_id != key->key_id || !sodium_ready()) return;
  key_ = *key;
  signature_ = std::move(*signature);
  // Set last, so a non-null state_ means that key_ and signature_ are filled and their ids match.
  state_ = std::make_unique<HashState>();
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defined here because unique_ptr needs the complete HashState to delete it.
StreamVerifier::~StreamVerifier() = default;

void StreamVerifier::update(std::span<const std::uint8_t> piece) {
  if (state_) crypto_generichash_update(&state_->hash, piece.data(), piece.size());
}

Result<void> StreamVerifier::finish(std::span<const std::uint8_t> data) {
  if (!state_) return verify(data, signature_base64_, public_key_base64_);
  Digest digest{};
  // The data argument is not read on this path. The result rests on the pieces, so all of them
  // must have been passed to update(), in file order.
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  // A finished hash cannot be continued. From here on streaming() is false, further pieces are
  // ignored, and another finish() verifies the data it is given.
  state_.reset();
  return check_signatures(digest, signature_, key_);
}

Result<void> verify(std::span<const std::uint8_t> data, std::string_view signature_base64,
                    const PublicKey& key) {
  auto signature = decode_signature(signature_base64);
  if (!signature) return std::unexpected(signature.error());
  return verify(data, *signature, key);
}

Result<void> verify(std::span<const std::byte> data, std::string_view signature_base64,
                    const PublicKey& key) {
  // Only the element type of the view changes; the bytes are not copied.
  return verify(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                signature_base64, key);
}

Result<void> verify(std::span<const std::uint8_t> data, std::string_view signature_base64,
                    std::string_view public_key_base64) {
  auto key = decode_public_key(public_key_base64);
  if (!key) return std::unexpected(key.error());
  return verify(data, signature_base64, *key);
}

}  // namespace fenmar::minisign
