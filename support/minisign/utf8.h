#pragma once
#include <cstdint>
#include <span>

namespace fenmar::minisign {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::span<const std::uint8_t> bytes);

}  // namespace fenmar::minisign
