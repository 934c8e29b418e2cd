/*
 * Turns lookups and type checks on parsed JSON into a Result holding either the value or a ready
 * message. A caller first uses find, which keeps absence (a null pointer) apart from failure (an
 * error), then hands the value to a typed reader. The pointers handed back point into the caller's
 * document, so that document must outlive them.
 */
#include "update/json_read.h"

#include <fmt/format.h>

namespace fenmar::update::json_read {

std::string describe(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case T::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    // The parser stores non-negative integers as unsigned, so the full 64-bit range prints
    // correctly only when read as that type.
    case T::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case T::number_float: return fmt::format("floating point `{}`", value.dump());
    // dump supplies the quotes and escapes, which is why the format has no backticks.
    case T::string: return fmt::format("string {}", value.dump());
    case T::array: return "sequence";
    case T::binary: return "byte array";
    default: return "map";
  }
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", name);
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

Result<const nlohmann::json*> find(const nlohmann::json& object, std::string_view name,
                                   std::initializer_list<std::string_view> aliases) {
  const nlohmann::json* found = nullptr;
  // Runs once per spelling. A second non-null hit fails even if both values are equal, while
  // {"version": "1", "name": null} is one hit.
  auto look = [&](std::string_view key) -> Result<void> {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (found != nullptr) return fail(duplicate_field(name));
    found = &*it;
    return {};
  };
  if (auto r = look(name); !r) return std::unexpected(r.error());
  for (auto alias : aliases)
    if (auto r = look(alias); !r) return std::unexpected(r.error());
  return found;
}

Result<std::string> string_value(const nlohmann::json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> boolean(const nlohmann::json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<const nlohmann::json*> object(const nlohmann::json& value, std::string_view expected) {
  if (!value.is_object()) return fail(invalid_type(value, expected));
  return &value;
}

}  // namespace fenmar::update::json_read
