/*
 * Turns the JSON arguments of a page command into C++ values or into rejection text.
 * CommandArgs::lookup finds the value, an ArgReader converts it, and the templates in the header
 * wrap a reader's message with invalid(), which adds the argument and command names.
 */
#include "host/core/args.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace fenmar::host::core {
namespace {

// For JSON of the wrong kind; value_error is for the right kind with a number out of range.
Error type_error(const nlohmann::json& value, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", describe_json(value), expected)};
}

Error value_error(const nlohmann::json& value, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", describe_json(value), expected)};
}

// Whole numbers in range of T, from integer JSON or from floats without a fraction (what a
// page's `Number` becomes after a round trip through a JSON writer).
template <class T>
Result<T> read_integer(const nlohmann::json& value, std::string_view name) {
  // Tested first because is_number_integer() is also true for unsigned values, and one above the
  // int64_t maximum would not survive the signed branch. For u32, 5000000000 exceeds 4294967295
  // and is a value error.
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::unexpected(value_error(value, name));
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    auto n = value.get<int64_t>();
    // The n > 0 test keeps negatives out of the unsigned comparison, where -1 would become
    // 18446744073709551615 and fail for i32. For u32 the lower bound 0 already rejects -1.
    if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (n > 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
      return std::unexpected(value_error(value, name));
    return static_cast<T>(n);
  }
  return std::unexpected(type_error(value, name));
}

}  // namespace

std::string describe_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case nlohmann::json::value_t::string:
      // dump() supplies the quotes and escapes; the replace handler substitutes invalid UTF-8,
      // where the default handler would throw while an error message is being built.
      return fmt::format("string {}", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "unknown value";
}

Result<bool> ArgReader<bool>::read(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::unexpected(type_error(value, "a boolean"));
  return value.get<bool>();
}

Result<uint32_t> ArgReader<uint32_t>::read(const nlohmann::json& value) {
  return read_integer<uint32_t>(value, "u32");
}

Result<uint64_t> ArgReader<uint64_t>::read(const nlohmann::json& value) {
  return read_integer<uint64_t>(value, "u64");
}

Result<int32_t> ArgReader<int32_t>::read(const nlohmann::json& value) {
  return read_integer<int32_t>(value, "i32");
}

Result<double> ArgReader<double>::read(const nlohmann::json& value) {
  // Integers pass too, so 5 reads as 5.0.
  if (!value.is_number()) return std::unexpected(type_error(value, "f64"));
  return value.get<double>();
}

Result<std::string> ArgReader<std::string>::read(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(type_error(value, "a string"));
  return value.get<std::string>();
}

Result<std::vector<std::string>> ArgReader<std::vector<std::string>>::read(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(type_error(value, "a sequence"));
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const auto& item : value) {
    // One bad item fails the whole list, and the message describes that item: ["a", 5] reports the
    // integer 5, not a sequence.
    if (!item.is_string()) return std::unexpected(type_error(item, "a string"));
    items.push_back(item.get<std::string>());
  }
  return items;
}

CommandArgs::CommandArgs(std::string command, const nlohmann::json& args, bool bytes_payload)
    : command_(std::move(command)), args_(args), bytes_payload_(bytes_payload) {}

// The pointer leads into this object's own copy of the arguments, so it is valid as long as the
// CommandArgs. A bytes payload fails even for an optional key.
Result<const nlohmann::json*> CommandArgs::lookup(std::string_view key, bool required) const {
  if (bytes_payload_)
    return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                            command_, key));
  // Arguments that are not an object hold no keys, so each lookup in them ends as absent.
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) return &*it;
  }
  if (required) return fail(fmt::format("command {} missing required key {}", command_, key));
  return nullptr;
}

Error CommandArgs::invalid(std::string_view key, std::string_view message) const {
  return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message)};
}

}  // namespace fenmar::host::core
