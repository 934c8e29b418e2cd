/*
 * Looks up a facility's settings and turns an embedded byte block into an Image that points into
 * that block without copying the pixels.
 */
#include "host/config.h"

#include <string>

namespace fenmar::config {

std::optional<nlohmann::json> Config::facility(std::string_view name) const {
  // An entry that is present but null comes back as a JSON null, not as std::nullopt.
  if (!facility_settings.is_object()) return std::nullopt;
  const auto it = facility_settings.find(std::string(name));
  if (it == facility_settings.end()) return std::nullopt;
  return *it;
}

Result<Image> parse_embedded_image(std::span<const std::uint8_t> blob, std::string_view name) {
  if (blob.size() < 8) return fail("embedded image " + std::string(name) + " has no size header");
  const auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(blob[at]) | static_cast<std::uint32_t>(blob[at + 1]) << 8 |
           static_cast<std::uint32_t>(blob[at + 2]) << 16 | static_cast<std::uint32_t>(blob[at + 3]) << 24;
  };
  Image image{le32(0), le32(4), blob.subspan(8)};
  // Widened to 64 bits before multiplying: 65536x16384 at 4 bytes is 2^32, which 32-bit arithmetic
  // would wrap to 0. A 32x32 image needs 4096 bytes.
  const std::uint64_t expected = std::uint64_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != expected) {
    return fail("embedded image " + std::string(name) + " holds " + std::to_string(image.rgba.size()) +
                " bytes of pixels for " + std::to_string(image.width) + "x" + std::to_string(image.height));
  }
  return image;
}

}  // namespace fenmar::config
