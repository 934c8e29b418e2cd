// Any version text from an update manifest: parsing either fails with a message or yields a
// version whose canonical text is the input and which orders equal to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/semver/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = fenmar::semver::parse(text);
  if (!v) {
    if (v.error().message.empty()) std::abort();
    return 0;
  }
  if (v->to_string() != text) std::abort();
  auto again = fenmar::semver::parse(v->to_string());
  if (!again || *again != *v || fenmar::semver::compare(*again, *v) != 0) std::abort();
  return 0;
}
