#pragma once
// Host parsing: domains (through IDNA), IPv4 in all its number forms, bracketed IPv6, and the
// opaque hosts of non-special schemes. Each returns the host's serialised form.
#include <string>
#include <string_view>

#include "support/core/error.h"

namespace fenmar::url::detail {

// `input` is the host text as it stood in the URL (still percent-encoded); `special` tells
// whether the URL's scheme is special, which decides between a domain and an opaque host.
Result<std::string> parse_host(std::string_view input, bool special);

// UTS 46 ToASCII as URLs use it (non-transitional, no STD3 rules, no DNS length limits), then the
// forbidden-code-point check. `domain` is UTF-8.
Result<std::string> domain_to_ascii(std::string_view domain);

// Replaces every ill-formed UTF-8 sequence with U+FFFD, as a UTF-8 decoder does.
std::string repair_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

}  // namespace fenmar::url::detail
