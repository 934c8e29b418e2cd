#pragma once
// Standard base64 (A-Z, a-z, 0-9, "+", "/") with canonical "=" padding. The decoder is strict:
// it accepts exactly the texts that encode() produces, so that a key or signature has one
// spelling only, and it names the first fault with one of the texts below.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/error.h"

namespace fenmar::base64 {

// Error texts. Symbols are given as their byte value in decimal; offsets count bytes from 0.
inline constexpr std::string_view kInvalidSymbol = "Invalid symbol {}, offset {}.";
inline constexpr std::string_view kInvalidLength = "Invalid input length: {}";
// The last symbol carries bits beyond the decoded bytes (a non-canonical spelling).
inline constexpr std::string_view kInvalidLastSymbol = "Invalid last symbol {}, offset {}.";
inline constexpr std::string_view kInvalidPadding = "Invalid padding";

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace fenmar::base64
