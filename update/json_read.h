#pragma once
// Reading typed fields out of JSON objects with the reader's messages ("missing field `x`",
// "invalid type: integer `5`, expected a string", ...). Null counts as absent throughout.
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/core/error.h"

namespace fenmar::update::json_read {

// How a value is named in a wrong-type message: null, boolean `true`, integer `5`, floating
// point `1.5`, string "x", sequence, map.
std::string describe(const nlohmann::json& value);

std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// The value under `name` or one of its aliases; nullptr when none is present (or all are null).
// Two spellings present at once fail with the duplicate-field message naming `name`.
Result<const nlohmann::json*> find(const nlohmann::json& object, std::string_view name,
                                   std::initializer_list<std::string_view> aliases = {});

Result<std::string> string_value(const nlohmann::json& value);
Result<bool> boolean(const nlohmann::json& value);

// The object itself, or the wrong-type message ("expected `expected`").
Result<const nlohmann::json*> object(const nlohmann::json& value, std::string_view expected);

}  // namespace fenmar::update::json_read
