/*
 * Describes the running build and derives from that description the keys to look up in a manifest.
 */
#include "update/target.h"

#include "host/system.h"

namespace fenmar::update {
namespace {

// The compiler's macros decide, so an i686 build reports "i686" even on a 64-bit system.
constexpr std::string_view compiled_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
#error "unknown architecture: add its name here"
#endif
}

}  // namespace

BuildTarget this_build(std::string_view installer_kind) {
  BuildTarget target{std::string(host::kThisSystem.os_name), std::string(compiled_arch()), std::nullopt};
  if (!installer_kind.empty()) target.installer_kind = std::string(installer_kind);
  return target;
}

std::vector<std::string> fallback_platform_keys(const BuildTarget& target) {
  std::string base = target.os + "-" + target.arch;
  // Order matters to a caller that takes the first hit: "linux-x86_64-deb" comes before
  // "linux-x86_64".
  if (target.installer_kind) return {base + "-" + *target.installer_kind, base};
  return {base};
}

}  // namespace fenmar::update
