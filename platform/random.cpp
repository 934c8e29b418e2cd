#include "platform/random.h"

namespace fenmar::platform {

// Little-endian from the system's bytes, whichever system gave them.
uint32_t random_u32() {
  uint8_t bytes[4];
  random_bytes(bytes);
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace fenmar::platform
