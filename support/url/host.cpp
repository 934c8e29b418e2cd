/*
 * Turns the host text of a URL into its serialised form, or into an error. parse_host picks the
 * path: brackets lead to the IPv6 parser, a non-special scheme to the opaque-host encoder, and the
 * rest is percent-decoded, repaired to well-formed UTF-8 and passed to domain_to_ascii. The IPv4
 * test runs on that ASCII result, so digits that were escaped or mapped from other characters
 * count as digits. The stages share only constants, but each relies on the one before it:
 * domain_to_ascii needs the UTF-8 that repair_utf8 produces.
 */
#include "support/url/host.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "support/url/encode_set.h"
#include "support/url/idna.h"
#include "support/url/url.h"

namespace fenmar::url::detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Returns -1 for a character that is not a hex digit, so callers test the sign before they use the
// value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// '%' is legal in an opaque host, where escapes stay as they are. A domain has been
// percent-decoded by this point, so a '%' that is left is an error.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// ---- IPv4 ----------------------------------------------------------------------------------

// One dotted part in decimal, 0x-hex or 0-octal. Values past 2^32 are clamped: they fail the
// range check later all the same, and clamping keeps the arithmetic defined.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The length tests keep a lone "0" decimal. "0x" with nothing after it leaves no digits and
  // yields 0, while "08" fails because 8 is not below the radix.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : s) {
    int digit = radix == 16 ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + static_cast<uint64_t>(digit);
    // The clamp lies above 2^32, the largest limit in parse_ipv4, so a clamped value still fails
    // there. The next step reaches at most 2^40 * 16 + 15, which fits in 64 bits.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

// Whether the last label (ignoring one trailing dot) makes the host an IPv4 address candidate.
bool ends_in_a_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;  // "." alone had a single, empty part
  }
  size_t dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

// Takes one to four parts, and the last one fills the bytes that the others leave. "127.1" gives
// the parts 127 and 1, so the address is 1 + (127 << 24), written as 127.0.0.1.
Result<std::string> parse_ipv4(std::string_view s) {
  // Drops the same trailing dot that ends_in_a_number ignores; otherwise "1.2.3.4." would have a
  // fifth, empty part.
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  std::array<uint64_t, 4> parts{};
  size_t count = 0;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // Must come before the store below, since a fifth part would land past the end of the array.
    if (count == 4) return fail(std::string(kInvalidIpv4));
    auto number = parse_ipv4_number(part);
    if (!number) return fail(std::string(kInvalidIpv4));
    parts[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i)
    if (parts[i] > 255) return fail(std::string(kInvalidIpv4));
  // With four parts the last must be below 2^8, with a single part below 2^32.
  uint64_t limit = uint64_t{1} << (8 * (5 - count));
  if (parts[count - 1] >= limit) return fail(std::string(kInvalidIpv4));
  uint64_t address = parts[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) address += parts[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
  return out;
}

// ---- IPv6 ----------------------------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view s) {
  auto failure = [] { return fail(std::string(kInvalidIpv6)); };
  std::array<uint16_t, 8> address{};
  int piece = 0;
  // Index just after the piece that "::" itself takes up, or -1 while none has been seen.
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return failure();
    p += 2;
    // Counting "::" as a piece reserves at least one zero for it, so "::" next to eight written
    // pieces is refused.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return failure();
    if (at(p) == ':') {
      if (compress != -1) return failure();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return failure();
      // The digits just read as hex are the first decimal number of a dotted tail, so go back and
      // read them again in base 10.
      p -= static_cast<size_t>(length);
      // The dotted tail fills two pieces, so at most six may come before it.
      if (piece > 6) return failure();
      int numbers_seen = 0;
      while (at(p) != -1) {
        int v4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return failure();
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return failure();
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          int number = at(p) - '0';
          if (v4_piece == -1) v4_piece = number;
          else if (v4_piece == 0) return failure();
          else v4_piece = v4_piece * 10 + number;
          if (v4_piece > 255) return failure();
          ++p;
        }
        // Two numbers share a piece, high byte first: 192 and then 168 give 192 * 0x100 + 168 =
        // 0xC0A8.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + v4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return failure();
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon may not end the address; "1::" passes because its second colon is still
      // ahead at this point.
      if (at(p) == -1) return failure();
    } else if (at(p) != -1) {
      return failure();
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces written after "::" to the end, last one first, and leaves zeros in the gap.
    // For "1::2" piece is 3 and compress is 2, so one swap exchanges address[2] and address[7].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return failure();
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // best_len starts at 1, so a lone zero piece is not shortened, and the strict comparison lets
    // the first of two equal runs win.
    if (j - i > best_len) { best_start = i; best_len = j - i; }
    i = j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // An earlier piece has already written its own ':', so one more completes the "::"; at the
      // start both are needed.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int nibble = (v >> shift) & 15;
      // Leading zeros are skipped, but the last nibble is written regardless, so that a zero piece
      // gives "0".
      if (nibble || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- opaque hosts and domains --------------------------------------------------------------

Result<std::string> parse_opaque_host(std::string_view s) {
  for (char c : s)
    if (is_forbidden_host_char(static_cast<unsigned char>(c)))
      return fail(std::string(kInvalidDomainCharacter));
  std::string out;
  out.reserve(s.size());
  // '%' is not in this set, so escapes already in the text are kept and not encoded twice.
  append_encoded(out, s, kC0ControlSet);
  return out;
}

// Makes a single pass, so "%2541" becomes "%41" and is not decoded again. A '%' without two hex
// digits after it is copied; domain_to_ascii refuses either result.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
        hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Whether a label of an ASCII domain starts with "xn--", in any case.
bool has_xn_label(std::string_view domain) {
  for (size_t start = 0; start <= domain.size();) {
    std::string_view label = domain.substr(start);
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-')
      return true;
    size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

}  // namespace

namespace {

// The bytes of the UTF-8 sequence at `i`: a well-formed character (`ok`) or the maximal
// ill-formed subpart that a decoder turns into one U+FFFD.
size_t utf8_sequence(std::string_view s, size_t i, bool& ok) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  ok = true;
  if (c < 0x80) return 1;
  // need stays 0 for a byte that cannot start a sequence. The bounds narrow only the second byte:
  // E0 and F0 exclude overlong forms, ED excludes surrogates and F4 stops at U+10FFFF.
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) { need = 2; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) { need = 2; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) { need = 3; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) { need = 3; hi = 0x8F; }
  size_t got = 0;
  while (got < need && i + 1 + got < s.size()) {
    unsigned char cc = b(i + 1 + got);
    if (cc < (got == 0 ? lo : 0x80) || cc > (got == 0 ? hi : 0xBF)) break;
    ++got;
  }
  ok = need != 0 && got == need;
  // At least 1, so the callers' loops move on. For the bytes E2 82 41 it is 2: the cut-off
  // sequence becomes one U+FFFD and 41 is read afresh.
  return 1 + got;
}

}  // namespace

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    bool ok = false;
    size_t n = utf8_sequence(s, i, ok);
    if (ok) out.append(s.substr(i, n));
    else out += "\xEF\xBF\xBD";
    i += n;
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    bool ok = false;
    i += utf8_sequence(s, i, ok);
    if (!ok) return false;
  }
  return true;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  // A forbidden ASCII character maps to itself, so it fails the check on the result all the
  // same; refusing it first gives the clearer error.
  bool ascii = true;
  for (char c : domain) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c)))
      return fail(std::string(kInvalidDomainCharacter));
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  std::string out;
  if (ascii && !has_xn_label(domain)) {
    // UTS 46 does nothing to such a name but lower-case it.
    out.reserve(domain.size());
    for (char c : domain) out.push_back(ascii_lower(c));
  } else {
    auto converted = idna::to_ascii(domain);
    if (!converted) return fail(std::string(kInvalidDomainName));
    out = std::move(*converted);
  }
  // Besides an empty input, this catches one whose characters all map to nothing, such as a lone
  // soft hyphen.
  if (out.empty()) return fail(std::string(kInvalidDomainName));
  // Mapping can produce a forbidden character that the first loop could not see: the fullwidth
  // percent sign U+FF05 becomes '%'.
  for (char c : out)
    if (is_forbidden_domain_char(static_cast<unsigned char>(c)))
      return fail(std::string(kInvalidDomainCharacter));
  return out;
}

Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail(std::string(kInvalidIpv6));
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) return parse_opaque_host(input);
  // Repair has to follow decoding, because escapes can spell out ill-formed bytes, and
  // idna::to_ascii decodes UTF-8 without checking it.
  std::string domain = repair_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace fenmar::url::detail
