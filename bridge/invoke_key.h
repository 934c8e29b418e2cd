#pragma once
// The per-process invoke key: proof that a page message was written by the bridge's own
// transport. It is drawn once, written into the transport script and compared with what each
// message carries. Nothing else may see it: this class has no accessor, no stream operator and
// no formatter, and its only way out is into the transport script.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/core/error.h"

namespace fenmar::bridge {

class InvokeKey {
 public:
  static constexpr size_t kBytes = 16;
  static constexpr size_t kTextLength = 20;  // Z85 of 16 bytes
  // Where the transport script template holds the key.
  static constexpr std::string_view kPlaceholder = "@@INVOKE_KEY@@";

  // 16 bytes from the operating system's random source.
  static Result<InvokeKey> generate();
  // A key from given bytes (tests only need this to know the key they compare against).
  static Result<InvokeKey> from_bytes(std::span<const uint8_t, kBytes> bytes);

  InvokeKey(const InvokeKey&) = default;
  InvokeKey& operator=(const InvokeKey&) = default;
  ~InvokeKey();

  // Compares in time that depends only on the key's length, never on where the texts differ.
  bool matches(std::string_view candidate) const;

  // The transport script with the key in place of the placeholder. Fails if the template does
  // not hold the placeholder exactly once.
  Result<std::string> fill(std::string_view transport_template) const;

 private:
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace fenmar::bridge
