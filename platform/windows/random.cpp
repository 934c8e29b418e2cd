// Random bytes from the system's generator.
#include "platform/random.h"

// <windows.h> first: the shell headers below build on it.
#include "platform/windows/win32.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

namespace fenmar::platform {

void random_bytes(std::span<uint8_t> out) {
  while (!out.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(out.size(), 1u << 30));
    // The system-preferred generator needs no algorithm handle. It does not fail on a working
    // system; if it ever did, going on with predictable bytes would be worse than stopping.
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) std::abort();
    out = out.subspan(chunk);
  }
}

}  // namespace fenmar::platform
