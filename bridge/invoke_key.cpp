#include "bridge/invoke_key.h"

#include <algorithm>

#include "platform/random.h"
#include "support/z85/z85.h"

namespace fenmar::bridge {

Result<InvokeKey> InvokeKey::generate() {
  std::array<uint8_t, kBytes> bytes{};
  platform::random_bytes(bytes);
  auto key = from_bytes(bytes);
  std::ranges::fill(bytes, uint8_t{0});
  return key;
}

Result<InvokeKey> InvokeKey::from_bytes(std::span<const uint8_t, kBytes> bytes) {
  auto text = z85::encode(bytes);
  if (!text) return std::unexpected(text.error());
  if (text->size() != kTextLength) return fail("the invoke key did not encode to 20 characters");
  return InvokeKey(std::move(*text));
}

InvokeKey::~InvokeKey() {
  // Leave no copy of the key behind in freed memory.
  volatile char* data = text_.data();
  for (size_t i = 0; i < text_.size(); ++i) data[i] = 0;
}

bool InvokeKey::matches(std::string_view candidate) const {
  // Every byte of the key is looked at whatever the candidate holds; the only thing the time
  // can tell is whether the lengths differ, and the length is no secret.
  unsigned difference = candidate.size() == text_.size() ? 0u : 1u;
  for (size_t i = 0; i < text_.size(); ++i) {
    unsigned char theirs = i < candidate.size() ? static_cast<unsigned char>(candidate[i]) : 0u;
    difference |= static_cast<unsigned char>(text_[i]) ^ theirs;
  }
  return difference == 0;
}

Result<std::string> InvokeKey::fill(std::string_view transport_template) const {
  auto at = transport_template.find(kPlaceholder);
  if (at == std::string_view::npos || transport_template.find(kPlaceholder, at + 1) != std::string_view::npos)
    return fail("the transport script must hold the invoke key placeholder exactly once");
  std::string script;
  script.reserve(transport_template.size() + text_.size());
  script.append(transport_template.substr(0, at));
  script.append(text_);
  script.append(transport_template.substr(at + kPlaceholder.size()));
  return script;
}

}  // namespace fenmar::bridge
