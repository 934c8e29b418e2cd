#include "support/glob/glob.h"

namespace fenmar::glob {
namespace {

// Length of the character at `i`: a well-formed UTF-8 sequence, or else one byte.
std::size_t char_length(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
  }
  if (len == 1 || s.size() - i < len) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

}  // namespace

// Greedy matching that remembers only the last "*": when a later part fails, that star takes
// one more character and matching resumes behind it. An earlier star never needs to be
// revisited, since the last one can absorb whatever it would have, so the work stays within
// pattern length times text length whatever the pattern.
bool glob_match(std::string_view pattern, std::string_view text) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star_p = kNone;  // pattern position just behind the last star
  std::size_t star_t = 0;      // text position that star's run ends at so far
  while (t < text.size()) {
    if (p < pattern.size()) {
      if (pattern[p] == '*') {
        star_p = ++p;
        star_t = t;
        continue;
      }
      const std::size_t tl = char_length(text, t);
      if (pattern[p] == '?') {
        ++p;
        t += tl;
        continue;
      }
      const std::size_t pl = char_length(pattern, p);
      if (pattern.substr(p, pl) == text.substr(t, tl)) {
        p += pl;
        t += tl;
        continue;
      }
    }
    if (star_p == kNone) return false;
    star_t += char_length(text, star_t);
    t = star_t;
    p = star_p;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace fenmar::glob
