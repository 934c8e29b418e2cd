// The kernel's CSPRNG through getrandom(2).
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace fenmar::platform {

void random_bytes(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    // Flags 0: wait for the pool to be seeded once, then never block again.
    ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without random bytes there is no invoke key and no safe handle id: nothing to carry on with.
      std::fputs("fenmar: the kernel's random source failed\n", stderr);
      std::abort();
    }
    filled += static_cast<size_t>(got);
  }
}

}  // namespace fenmar::platform
