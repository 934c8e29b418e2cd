#pragma once
// Z85: four bytes to five printable characters, with no quote or backslash among them, so the
// text can sit inside a script's string literal as it is.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/core/error.h"

namespace fenmar::z85 {

inline constexpr std::string_view kBadLength = "Z85 input length {} is not a multiple of 4";

Result<std::string> encode(std::span<const std::uint8_t> bytes);

}  // namespace fenmar::z85
