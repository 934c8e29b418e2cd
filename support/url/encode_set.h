#pragma once
// The percent-encode sets of the URL parser (and, with the same bit tables, the bytes that end a
// component). Each set is a 256-entry bit table; every byte at or
// above 0x7F is in every set, so encoding byte by byte is the same as encoding UTF-8 code points.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace fenmar::url::detail {

class EncodeSet {
 public:
  constexpr bool contains(unsigned char c) const { return (bits_[c >> 6] >> (c & 63)) & 1u; }

  // Bytes below 0x20 and from 0x7F up: the base of every other set.
  static constexpr EncodeSet c0_control() {
    EncodeSet s;
    for (int c = 0; c < 0x20; ++c) s.add(static_cast<unsigned char>(c));
    for (int c = 0x7F; c < 0x100; ++c) s.add(static_cast<unsigned char>(c));
    return s;
  }
  constexpr EncodeSet with(std::string_view extra) const {
    EncodeSet s = *this;
    for (char c : extra) s.add(static_cast<unsigned char>(c));
    return s;
  }

 private:
  constexpr void add(unsigned char c) { bits_[c >> 6] |= uint64_t{1} << (c & 63); }
  std::array<uint64_t, 4> bits_{};
};

inline constexpr EncodeSet kC0ControlSet = EncodeSet::c0_control();
inline constexpr EncodeSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr EncodeSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr EncodeSet kPathSet = kQuerySet.with("?^`{}");
inline constexpr EncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]^|");

// Where a component's text ends, by the parser state it is read in.
inline constexpr EncodeSet kPathStops = EncodeSet{}.with("/?#");
inline constexpr EncodeSet kSpecialPathStops = kPathStops.with("\\");
inline constexpr EncodeSet kOpaquePathStops = EncodeSet{}.with("?#");
inline constexpr EncodeSet kQueryStops = EncodeSet{}.with("#");
inline constexpr EncodeSet kFragmentStops = EncodeSet{};

inline void append_encoded(std::string& out, unsigned char c, const EncodeSet& set) {
  if (!set.contains(c)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

inline void append_encoded(std::string& out, std::string_view text, const EncodeSet& set) {
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
}

}  // namespace fenmar::url::detail
