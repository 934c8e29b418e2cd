// Any pub_date text: parsing fails with a message or yields a value that writes back to a text
// reading as the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/rfc3339/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = fenmar::rfc3339::parse(text);
  if (!value) {
    if (value.error().message.empty()) std::abort();
    return 0;
  }
  // Every parsed value has a four-digit year, so it is always writable.
  auto written = fenmar::rfc3339::write(*value);
  if (!written) std::abort();
  auto again = fenmar::rfc3339::parse(*written);
  if (!again || *again != *value) std::abort();
  auto rewritten = fenmar::rfc3339::write(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
