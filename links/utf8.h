#pragma once
// UTF-8 checks for text that crosses the process boundary (hand-off payloads, the working
// directory): we never reject such text, we repair it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fenmar::links {

bool is_valid_utf8(std::span<const uint8_t> bytes);
inline bool is_valid_utf8(std::string_view text) {
  return is_valid_utf8(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Decodes the bytes as UTF-8, replacing every maximal ill-formed subsequence by U+FFFD (the
// substitution practice that browsers and most standard libraries follow).
std::string decode_utf8_lossy(std::span<const uint8_t> bytes);
inline std::string decode_utf8_lossy(std::string_view text) {
  return decode_utf8_lossy(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace fenmar::links
