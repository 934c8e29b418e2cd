// The hand-off receiver's decoding: any kind tag, declared length and bytes a peer can send.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "links/handoff_payload.h"
#include "links/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  // First byte picks the kind tag (mostly the hand-off's), next four the declared length.
  const uint64_t kind = data[0] < 240 ? fenmar::links::kHandoffKind : data[0];
  uint32_t declared = 0;
  std::memcpy(&declared, data + 1, 4);
  const std::span<const uint8_t> bytes(data + 5, size - 5);
  const auto handoff = fenmar::links::decode_handoff(kind, declared, bytes);
  if (kind != fenmar::links::kHandoffKind) {
    if (handoff) __builtin_trap();
    return 0;
  }
  if (!handoff) __builtin_trap();
  // Whatever arrives comes out as valid UTF-8 without a "|" inside a piece.
  if (!fenmar::links::is_valid_utf8(handoff->working_directory)) __builtin_trap();
  for (const auto& arg : handoff->args) {
    if (!fenmar::links::is_valid_utf8(arg) || arg.find('|') != std::string::npos) __builtin_trap();
  }
  // Rebuilding from what was read gives back the same reading.
  const auto rebuilt =
      fenmar::links::build_handoff_payload(handoff->working_directory, handoff->args);
  if (!handoff->args.empty()) {
    const auto again = fenmar::links::decode_handoff(kind, rebuilt.size(), rebuilt);
    if (!again || *again != *handoff) __builtin_trap();
  }
  return 0;
}
