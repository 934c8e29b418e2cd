#pragma once
// RFC 3339 date and time with a required offset, e.g. "2024-05-01T10:00:00.5+02:00".
#include <cstdint>
#include <string>
#include <string_view>

#include "support/core/error.h"

namespace fenmar::rfc3339 {

// Error texts of the parser; {expected} names what should have come, e.g. "two-digit month".
inline constexpr std::string_view kUnexpectedEnd = "unexpected end of input, expected {}";
inline constexpr std::string_view kUnexpectedCharacter =
    "unexpected character {} at offset {}, expected {}";
inline constexpr std::string_view kTrailingInput = "unexpected character {} at offset {} after the offset";
inline constexpr std::string_view kOutOfRange = "{} out of range: {}";
inline constexpr std::string_view kNoSuchDay = "day out of range: {:04}-{:02} has no day {}";
// Error text of the writer.
inline constexpr std::string_view kYearNotWritable = "year {} cannot be written with four digits";

// A moment as written: the local date and time and the offset from UTC it was written with.
struct DateTime {
  std::int32_t year = 1970;  // 0..9999 when parsed; anything when built by hand
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;       // 60 for a leap second
  std::uint32_t nanosecond = 0;  // fraction digits past the ninth are dropped
  std::int32_t offset_minutes = 0;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Accepts "T", "t" or a space between date and time and "Z", "z" or "+hh:mm"/"-hh:mm" as offset
// ("-00:00" reads as offset zero); the fraction of a second may have any number of digits.
Result<DateTime> parse(std::string_view text);

// "YYYY-MM-DDThh:mm:ss", then "." and the fraction without trailing zeros when it is not zero,
// then "Z" for offset zero or "+hh:mm"/"-hh:mm". Fails for a year outside 0..9999 or any field
// out of its range.
Result<std::string> write(const DateTime& value);

}  // namespace fenmar::rfc3339
