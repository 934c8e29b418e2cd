// Decoding is strict, so every text it accepts is the one encoding of its bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/base64/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = fenmar::base64::decode(text);
  if (!decoded) {
    if (decoded.error().message.empty()) std::abort();
    return 0;
  }
  if (fenmar::base64::encode(*decoded) != text) std::abort();
  return 0;
}
