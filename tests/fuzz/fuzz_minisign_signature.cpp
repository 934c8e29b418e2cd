// Any signature text from an update manifest, checked against the test key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/base64/base64.h"
#include "support/minisign/minisign.h"

namespace {
// tests/fixtures/minisign/test.pub.b64: the test-only key.
constexpr std::string_view kTestKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMUYyOTIwNUM5MkIxNzU1RQpSV1JlZGJHU1hDQX"
    "BIMExUeHZOQ08zdE5rUFppZEtPRUZSVmJVUWR4cDVLemdJMVNUK0NzK2Mvego=";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the key is decoded on the first input only and reused by later ones; if that fails,
  // no input could be checked, hence the abort.
  static const auto key = fenmar::minisign::decode_public_key(kTestKey);
  if (!key) std::abort();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The same input bytes serve as both signed payload and signature text.
  const std::span<const std::uint8_t> payload(data, size);
  // The encoded form is well-formed base64 whatever the input, so arbitrary bytes get past that
  // layer.
  for (const auto& signature : {std::string(text), fenmar::base64::encode(text)}) {
    auto result = fenmar::minisign::verify(payload, signature, *key);
    // Either outcome is accepted, but a refusal must carry a message.
    if (!result && result.error().message.empty()) std::abort();
  }
  return 0;
}
