#pragma once
// A reader of JSON text for the page's messages, which carry long strings (file texts, paths,
// byte arrays) that the JSON library's parser reads a character at a time. It gives exactly
// the value that parser gives, or nothing when the text is not one it reads (text that is not
// JSON, numbers other than plain integers of up to 18 digits, a byte-order mark): the
// library's parser then decides.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fenmar::bridge {

// Values nested deeper than this are left to the library's parser.
inline constexpr size_t kFastJsonDepth = 256;

std::optional<nlohmann::json> read_json_fast(std::string_view text);

}  // namespace fenmar::bridge
