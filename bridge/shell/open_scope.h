#pragma once
// What the external opener accepts: the open scope pattern for addresses, and the short list of
// programs a caller may name.
#include <string>
#include <string_view>

#include "support/core/error.h"

namespace fenmar::bridge::shell {

// Word characters are Unicode-aware: "https://ö…" passes like "https://o…".
inline constexpr std::string_view kOpenScopePattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// True when the address matches the pattern (a search tied to the start; the end is free).
bool open_scope_allows(std::string_view address);

// "Scoped command argument at position 0 was found, but failed regex validation <pattern>"
std::string open_scope_rejection();

// The program started for a `with` name, compared without regard to (ASCII) case.
// Fails with "unknown program <name>".
Result<std::string> program_for(std::string_view name);

}  // namespace fenmar::bridge::shell
