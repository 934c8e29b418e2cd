#include "support/base64/base64.h"

#include <array>

#include <fmt/format.h>

namespace fenmar::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kTable = make_table();

std::uint8_t value_of(char c) { return kTable[static_cast<unsigned char>(c)]; }

std::unexpected<Error> invalid_symbol(std::size_t offset, char c) {
  return fail(fmt::format(kInvalidSymbol, static_cast<unsigned>(static_cast<unsigned char>(c)), offset));
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kPad;
  }
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The order of the checks decides which fault is named when a text has several, and it is part
// of the contract: a stray byte at the very end of a text whose length leaves one symbol over
// (typically a trailing newline) is named first; then the body is read front to back, every
// "=" before the last quad being a bad symbol; the last quad is judged last.
Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  const std::size_t rem = text.size() % 4;
  if (rem == 1) {
    const char last = text.back();
    if (last != kPad && value_of(last) == kInvalid) return invalid_symbol(text.size() - 1, last);
  }
  // Every complete quad except the last, which may hold padding.
  std::size_t body = text.size() - rem;
  if (rem == 0 && body >= 4) body -= 4;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t v = value_of(text[i + k]);
      if (v == kInvalid) return invalid_symbol(i + k, text[i + k]);
      n = (n << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }

  // The tail: up to four symbols, possibly ending in padding.
  std::array<std::uint8_t, 4> values{};
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  char last_symbol = 0;
  for (std::size_t i = body; i < text.size(); ++i) {
    const char c = text[i];
    const std::size_t at = i - body;
    if (c == kPad) {
      // Padding may only follow two or three symbols of the quad.
      if (at < 2) return invalid_symbol(i, c);
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    if (pads > 0) return invalid_symbol(first_pad, kPad);
    const std::uint8_t v = value_of(c);
    if (v == kInvalid) return invalid_symbol(i, c);
    values[symbols++] = v;
    last_symbol = c;
  }
  if (!text.empty() && symbols < 2) return fail(fmt::format(kInvalidLength, body + symbols));
  if ((symbols + pads) % 4 != 0) return fail(std::string(kInvalidPadding));

  const std::uint32_t n = (std::uint32_t{values[0]} << 18) | (std::uint32_t{values[1]} << 12) |
                          (std::uint32_t{values[2]} << 6) | values[3];
  const std::size_t bytes = symbols * 6 / 8;
  // Bits of the last symbol that fall beyond the decoded bytes must be zero.
  const std::uint32_t unused_mask = (std::uint32_t{1} << (24 - bytes * 8)) - 1;
  if (symbols > 0 && (n & unused_mask) != 0) {
    return fail(fmt::format(kInvalidLastSymbol,
                            static_cast<unsigned>(static_cast<unsigned char>(last_symbol)),
                            body + symbols - 1));
  }
  for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(n >> (16 - 8 * k)));
  return out;
}

}  // namespace fenmar::base64
