#pragma once
// Verification of minisign signatures (Ed25519; the signature covers either the file itself or
// its BLAKE2b-512 digest). The public key and the signature both arrive as base64 of the text
// of a minisign key or signature file, which is how the update configuration and the update
// manifest carry them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "support/core/error.h"

namespace fenmar::minisign {

// Error texts. Besides these, a text that is not base64 fails with the base64 decoder's message.
inline constexpr std::string_view kNotUtf8 =
    "The signature {} could not be decoded, please check if it is a valid base64 string. "
    "The signature must be the contents of the `.sig` file produced by the release packaging, "
    "as a string.";
inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// `base64`: base64 of a public key file (comment line, then the key line).
Result<PublicKey> decode_public_key(std::string_view base64);

// `base64`: base64 of a .minisig file (comment, signature, trusted comment, global signature).
Result<Signature> decode_signature(std::string_view base64);

Result<void> verify(std::span<const std::uint8_t> data, const Signature& signature,
                    const PublicKey& key);
Result<void> verify(std::span<const std::uint8_t> data, std::string_view signature_base64,
                    const PublicKey& key);
Result<void> verify(std::span<const std::byte> data, std::string_view signature_base64,
                    const PublicKey& key);

// Decodes the key before the signature, so that a damaged key is reported even when the
// signature is damaged too.
Result<void> verify(std::span<const std::uint8_t> data, std::string_view signature_base64,
                    std::string_view public_key_base64);

// Verification of a file that arrives in pieces. For a prehashed signature the digest is taken
// as the pieces arrive, so the end needs no second pass over the file; in every other case
// (legacy form, damaged key or signature, another key) finish() is verify() on the whole file,
// with its results and texts.
class StreamVerifier {
 public:
  StreamVerifier(std::string_view signature_base64, std::string_view public_key_base64);
  ~StreamVerifier();
  StreamVerifier(const StreamVerifier&) = delete;
  StreamVerifier& operator=(const StreamVerifier&) = delete;
  void update(std::span<const std::uint8_t> piece);
  // `data`: the whole file as received, the concatenation of the pieces given to update().
  Result<void> finish(std::span<const std::uint8_t> data);
  // Whether the digest is being taken as the pieces arrive.
  bool streaming() const { return state_ != nullptr; }

 private:
  struct HashState;
  std::string signature_base64_;
  std::string public_key_base64_;
  PublicKey key_{};
  Signature signature_{};
  std::unique_ptr<HashState> state_;  // set while the digest is taken as the pieces arrive
};

}  // namespace fenmar::minisign
