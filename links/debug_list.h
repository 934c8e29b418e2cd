#pragma once
// A list of texts in the debug form the diagnostic records use: ["a", "b\"c"] with backslashes,
// double quotes and non-printable characters escaped. Formatting happens only when a record is
// actually written, so the type is handed to the log call, not a pre-built string.
#include <span>
#include <string>

#include <fmt/format.h>

namespace fenmar::links {

struct DebugList {
  std::span<const std::string> items;
};

std::string debug_form(std::span<const std::string> items);

}  // namespace fenmar::links

template <>
struct fmt::formatter<fenmar::links::DebugList> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const fenmar::links::DebugList& list, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(fenmar::links::debug_form(list.items), ctx);
  }
};
