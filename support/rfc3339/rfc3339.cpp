/*
 * Reads and writes RFC 3339 timestamps without converting between time zones. parse() makes one
 * forward pass with a single position: each step consumes what it accepts or returns an error, and
 * the first error ends the parse. Date and time values are range-checked once the whole text has
 * been read, by the same check_fields() that write() calls before it prints. Text from write()
 * therefore parses back to the same fields.
 */
#include "support/rfc3339/rfc3339.h"

#include <cstdlib>

#include <fmt/format.h>

namespace fenmar::rfc3339 {
namespace {

constexpr int kMaxOffsetMinutes = 23 * 60 + 59;

// Century years are leap only when divisible by 400: 1900 is not, 2000 is.
bool is_leap(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must be 1 to 12; check_fields() tests it before calling.
int days_in_month(std::int32_t year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

std::string quoted(char c) {
  // The cast keeps bytes from 0x80 up positive where char is signed. A line feed comes out as
  // '\x0A'.
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x20 && b < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("'\\x{:02X}'", b);
}

// Range checks shared by the parser and the writer; the year is the writer's own concern.
Result<void> check_fields(const DateTime& v) {
  if (v.month < 1 || v.month > 12) return fail(fmt::format(kOutOfRange, "month", v.month));
  if (v.day < 1 || v.day > days_in_month(v.year, v.month)) {
    return fail(fmt::format(kNoSuchDay, v.year, v.month, v.day));
  }
  if (v.hour > 23) return fail(fmt::format(kOutOfRange, "hour", v.hour));
  if (v.minute > 59) return fail(fmt::format(kOutOfRange, "minute", v.minute));
  // 60 passes at any time of day; whether a leap second really took place is not checked.
  if (v.second > 60) return fail(fmt::format(kOutOfRange, "second", v.second));
  if (v.nanosecond > 999'999'999) return fail(fmt::format(kOutOfRange, "nanosecond", v.nanosecond));
  if (std::abs(v.offset_minutes) > kMaxOffsetMinutes) {
    return fail(fmt::format(kOutOfRange, "offset in minutes", v.offset_minutes));
  }
  return {};
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<DateTime> run() {
    DateTime v;
    auto year = digits(4, "four-digit year");
    if (!year) return std::unexpected(year.error());
    v.year = static_cast<std::int32_t>(*year);
    if (auto r = literal("-", "'-' after the year"); !r) return std::unexpected(r.error());
    if (auto r = field(v.month, "two-digit month"); !r) return std::unexpected(r.error());
    if (auto r = literal("-", "'-' after the month"); !r) return std::unexpected(r.error());
    if (auto r = field(v.day, "two-digit day"); !r) return std::unexpected(r.error());
    if (auto r = literal("Tt ", "'T' between date and time"); !r) return std::unexpected(r.error());
    if (auto r = field(v.hour, "two-digit hour"); !r) return std::unexpected(r.error());
    if (auto r = literal(":", "':' after the hour"); !r) return std::unexpected(r.error());
    if (auto r = field(v.minute, "two-digit minute"); !r) return std::unexpected(r.error());
    if (auto r = literal(":", "':' after the minute"); !r) return std::unexpected(r.error());
    if (auto r = field(v.second, "two-digit second"); !r) return std::unexpected(r.error());

    if (!at_end() && peek() == '.') {
      ++pos_;
      auto nanos = fraction();
      if (!nanos) return std::unexpected(nanos.error());
      v.nanosecond = *nanos;
    }

    auto offset = this->offset();
    if (!offset) return std::unexpected(offset.error());
    v.offset_minutes = *offset;
    // Comes before the range checks, so "2024-13-01T00:00:00Zx" reports the "x" and not month 13.
    if (!at_end()) return fail(fmt::format(kTrailingInput, quoted(peek()), pos_));

    // The form is read first, whole; the values are judged after.
    if (auto r = check_fields(v); !r) return std::unexpected(r.error());
    return v;
  }

 private:
  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return text_[pos_]; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Leaves pos_ alone, so the reported offset is that of the refused character.
  std::unexpected<Error> unexpected(std::string_view expected) const {
    if (at_end()) return fail(fmt::format(kUnexpectedEnd, expected));
    return fail(fmt::format(kUnexpectedCharacter, quoted(peek()), pos_, expected));
  }

  Result<std::uint32_t> digits(int count, std::string_view expected) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end() || !is_digit(peek())) return unexpected(expected);
      value = value * 10 + static_cast<std::uint32_t>(peek() - '0');
      ++pos_;
    }
    return value;
  }

  Result<void> field(std::uint8_t& out, std::string_view expected) {
    auto value = digits(2, expected);
    if (!value) return std::unexpected(value.error());
    // Two digits give at most 99, so the cast loses nothing.
    out = static_cast<std::uint8_t>(*value);
    return {};
  }

  // The first argument is a set of characters, not a sequence: exactly one of them is consumed.
  Result<void> literal(std::string_view accepted, std::string_view expected) {
    if (at_end() || accepted.find(peek()) == std::string_view::npos) return unexpected(expected);
    ++pos_;
    return {};
  }

  Result<std::uint32_t> fraction() {
    if (at_end() || !is_digit(peek())) return unexpected("digits of the fraction after '.'");
    std::uint32_t nanos = 0;
    int used = 0;
    for (; !at_end() && is_digit(peek()); ++pos_) {
      // Digits from the tenth on are consumed but not counted. That truncates instead of rounding
      // and keeps the value at or below 999999999, which fits 32 bits.
      if (used < 9) {
        nanos = nanos * 10 + static_cast<std::uint32_t>(peek() - '0');
        ++used;
      }
    }
    // Scales to nanoseconds: "5" leaves 5 with one digit used, and eight more factors of ten make
    // 500000000.
    for (; used < 9; ++used) nanos *= 10;
    return nanos;
  }

  Result<std::int32_t> offset() {
    if (at_end()) return unexpected("'Z' or an offset");
    const char c = peek();
    if (c == 'Z' || c == 'z') {
      ++pos_;
      return 0;
    }
    if (c != '+' && c != '-') return unexpected("'Z' or an offset");
    ++pos_;
    auto hours = digits(2, "two-digit offset hour");
    if (!hours) return std::unexpected(hours.error());
    if (auto r = literal(":", "':' in the offset"); !r) return std::unexpected(r.error());
    auto minutes = digits(2, "two-digit offset minute");
    if (!minutes) return std::unexpected(minutes.error());
    // Hour and minute are judged apart because their sum hides a bad minute: "+00:75" would total
    // 75 and pass check_fields().
    if (*hours > 23) return fail(fmt::format(kOutOfRange, "offset hour", *hours));
    if (*minutes > 59) return fail(fmt::format(kOutOfRange, "offset minute", *minutes));
    const auto total = static_cast<std::int32_t>(*hours * 60 + *minutes);
    return c == '-' ? -total : total;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<DateTime> parse(std::string_view text) { return Parser(text).run(); }

Result<std::string> write(const DateTime& v) {
  // Has to be tested because {:04} sets only a minimum width: 12024 would print five digits, and
  // -5 a sign.
  if (v.year < 0 || v.year > 9999) return fail(fmt::format(kYearNotWritable, v.year));
  if (auto r = check_fields(v); !r) return std::unexpected(r.error());

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", v.year, v.month, v.day,
                                v.hour, v.minute, v.second);
  if (v.nanosecond != 0) {
    // Padding to nine digits keeps the leading zeros: 120 becomes "000000120" and, once stripped,
    // "00000012". The value is not zero here, so at least one digit remains.
    std::string fraction = fmt::format("{:09}", v.nanosecond);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  if (v.offset_minutes == 0) {
    out += 'Z';
  } else {
    // The sign is printed apart from the magnitude, since -30 / 60 is 0 and would lose the minus.
    // This way -30 gives "-00:30" and -330 gives "-05:30".
    const int magnitude = std::abs(v.offset_minutes);
    out += fmt::format("{}{:02}:{:02}", v.offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  return out;
}

}  // namespace fenmar::rfc3339
