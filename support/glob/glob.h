#pragma once
// Label patterns of the grant tables: "*" matches any run of characters (none included), "?"
// exactly one character (a whole UTF-8 sequence), and every other character itself, with case.
#include <string_view>

namespace fenmar::glob {

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace fenmar::glob
