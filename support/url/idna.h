#pragma once
// UTS 46 processing as the URL Standard's domain to ASCII uses it: non-transitional, without
// the STD3 rules, hyphen checks or DNS lengths, with the bidi and joiner checks. Needs no
// library: the tables are generated from the Unicode data files at build time.
#include <optional>
#include <string>
#include <string_view>

namespace fenmar::url::idna {

// The Unicode version of the tables compiled in.
std::string_view unicode_version();

// UTS 46 ToASCII of a well-formed UTF-8 domain; nullopt where it records an error. Does not
// refuse an empty result or forbidden domain code points: the host parser does that.
std::optional<std::string> to_ascii(std::string_view domain);

// RFC 3492 Punycode of UTF-32 text, and back; nullopt on overflow or a malformed input.
std::optional<std::string> punycode_encode(std::u32string_view input);
std::optional<std::u32string> punycode_decode(std::string_view input);

// Canonical composition (NFC) of UTF-32 text.
std::u32string to_nfc(std::u32string_view input);

}  // namespace fenmar::url::idna
