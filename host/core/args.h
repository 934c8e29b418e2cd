#pragma once
// Reading a page command's named arguments. Every failure is the bridge's own rejection text,
// so that a facility never has to word one:
//   "command {} missing required key {}"
//   "invalid args `{}` for command `{}`: {}"          (argument, command, reader's message)
//   "command {} expected a value for key {} but the IPC call used a bytes payload"
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/facility.h"
#include "support/core/error.h"

namespace fenmar::host::core {

// What a JSON value is, as the reader's messages name it: `string "abc"`, "integer `5`", "map".
std::string describe_json(const nlohmann::json& value);

// Converts one JSON value into T or says why not (the reader's message, without the
// invalid-args frame around it). Specialised for the argument types commands use.
template <class T>
struct ArgReader;

template <>
struct ArgReader<bool> {
  static Result<bool> read(const nlohmann::json& value);
};
template <>
struct ArgReader<uint32_t> {
  static Result<uint32_t> read(const nlohmann::json& value);
};
template <>
struct ArgReader<uint64_t> {
  static Result<uint64_t> read(const nlohmann::json& value);
};
template <>
struct ArgReader<int32_t> {
  static Result<int32_t> read(const nlohmann::json& value);
};
template <>
struct ArgReader<double> {
  static Result<double> read(const nlohmann::json& value);
};
template <>
struct ArgReader<std::string> {
  static Result<std::string> read(const nlohmann::json& value);
};
template <>
struct ArgReader<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(const nlohmann::json& value);
};
template <>
struct ArgReader<nlohmann::json> {
  static Result<nlohmann::json> read(const nlohmann::json& value) { return value; }
};

class CommandArgs {
 public:
  CommandArgs(std::string command, const nlohmann::json& args, bool bytes_payload);
  explicit CommandArgs(const Invocation& invocation)
      : CommandArgs(invocation.command, invocation.args, invocation.raw.has_value()) {}

  // A required argument; a JSON null counts as present (and is then a type error unless T
  // accepts it).
  template <class T>
  Result<T> required(std::string_view key) const {
    return required_with<T>(key, &ArgReader<T>::read);
  }
  // An optional argument: absent or null gives std::nullopt.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    return optional_with<T>(key, &ArgReader<T>::read);
  }

  // The same with a reader of the caller's own (event names, event targets, channels).
  template <class T>
  Result<T> required_with(std::string_view key,
                          const std::function<Result<T>(const nlohmann::json&)>& reader) const {
    auto value = lookup(key, true);
    if (!value) return std::unexpected(value.error());
    auto read = reader(**value);
    if (!read) return std::unexpected(invalid(key, read.error().message));
    return read;
  }
  template <class T>
  Result<std::optional<T>> optional_with(std::string_view key,
                                         const std::function<Result<T>(const nlohmann::json&)>& reader) const {
    auto value = lookup(key, false);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr || (*value)->is_null()) return std::optional<T>{};
    auto read = reader(**value);
    if (!read) return std::unexpected(invalid(key, read.error().message));
    return std::optional<T>(std::move(*read));
  }

  const std::string& command() const { return command_; }

 private:
  // The value under key; nullptr when absent and not required.
  Result<const nlohmann::json*> lookup(std::string_view key, bool required) const;
  Error invalid(std::string_view key, std::string_view message) const;

  std::string command_;
  nlohmann::json args_;
  bool bytes_payload_;
};

}  // namespace fenmar::host::core
