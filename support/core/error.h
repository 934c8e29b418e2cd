#pragma once
// Errors are values: every fallible operation returns fenmar::Result<T>, whose error carries the
// one text that the page, the log or standard error will see. No exception crosses a facility.
#include <expected>
#include <string>
#include <utility>

namespace fenmar {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace fenmar
