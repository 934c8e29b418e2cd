// Any text handed in as the updater key: decoding fails with a message or yields a key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/base64/base64.h"
#include "support/minisign/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = fenmar::minisign::decode_public_key(text);
  if (!key && key.error().message.empty()) std::abort();
  // The same bytes as the decoded key file, so the line parser is reached as well.
  auto wrapped = fenmar::minisign::decode_public_key(fenmar::base64::encode(text));
  if (!wrapped && wrapped.error().message.empty()) std::abort();
  return 0;
}
