#pragma once
// The operating system's random source.
#include <cstdint>
#include <span>

namespace fenmar::platform {

// Fills the buffer from the kernel's CSPRNG; blocks until it is seeded, never fails silently
// (aborts if the kernel refuses, which only happens on a broken system).
void random_bytes(std::span<uint8_t> out);
uint32_t random_u32();

}  // namespace fenmar::platform
