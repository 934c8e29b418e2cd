/*
 * Encodes bytes as Z85 text, each big-endian four-byte group becoming five base-85 digits; a
 * partial group fails, empty input gives empty text.
 */
#include "support/z85/z85.h"

#include <fmt/format.h>

namespace fenmar::z85 {
namespace {
constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}  // namespace

Result<std::string> encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return fail(fmt::format(kBadLength, bytes.size()));
  std::string out(bytes.size() / 4 * 5, '\0');
  for (std::size_t i = 0, o = 0; i < bytes.size(); i += 4, o += 5) {
    std::uint32_t n = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                      (std::uint32_t{bytes[i + 2]} << 8) | bytes[i + 3];
    // Remainders come lowest digit first, so the group fills from its end: n = 86 gives "00011".
    // Five digits always suffice, since 85^5 exceeds 2^32.
    for (std::size_t k = 5; k-- > 0;) {
      out[o + k] = kAlphabet[n % 85];
      n /= 85;
    }
  }
  return out;
}

}  // namespace fenmar::z85
