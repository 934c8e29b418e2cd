/*
 * Drives parse and write with tables of date-times. An accepted text is parsed, compared with a
 * DateTime built by dt, and written back, so one row fixes both the value read and the canonical
 * text. A refused text must produce its exact error message. The last test skips parse and hands
 * write values straight from dt, which checks no ranges, so that write's own checks are reached.
 */
#include "support/rfc3339/rfc3339.h"

#include <gtest/gtest.h>

namespace fenmar::rfc3339 {
namespace {

// Takes plain ints so that the tables can use bare literals; the casts are needed because brace
// initialisation forbids narrowing a non-constant int. Nothing is validated here: month 13 or hour
// 25 still fits in a byte and arrives unchanged, but a value above 255 would wrap.
DateTime dt(std::int32_t y, int mo, int d, int h, int mi, int s, std::uint32_t ns, std::int32_t off) {
  return DateTime{y,
                  static_cast<std::uint8_t>(mo),
                  static_cast<std::uint8_t>(d),
                  static_cast<std::uint8_t>(h),
                  static_cast<std::uint8_t>(mi),
                  static_cast<std::uint8_t>(s),
                  ns,
                  off};
}

// Widens the fields to long long because a uint8_t would be printed as a character: month 5 would
// come out as a control code instead of 5.
std::string show(const DateTime& v) {
  return testing::PrintToString(std::vector<long long>{v.year, v.month, v.day, v.hour, v.minute,
                                                       v.second, v.nanosecond, v.offset_minutes});
}

// The input and written texts differ where the input is not in canonical form, as with a
// lower-case "t" and "z" or a fraction with trailing zeros.
struct Accepted {
  std::string_view input;
  DateTime value;
  std::string_view written;
};

// In "2024-05-01 10:00:00.500Z" the space stands in for "T" and the fraction becomes 500'000'000
// ns, written back as ".5". Offsets are signed minutes, so "-08:00" is -480 and "+23:59" is 23 *
// 60 + 59 = 1439. Second 60 is accepted in "15:59:60-08:00", which is 23:59:60 in UTC.
TEST(Rfc3339, ReadsEveryAcceptedFormAndWritesTheCanonicalOne) {
  const Accepted cases[] = {
      {"2024-05-01T10:00:00+02:00", dt(2024, 5, 1, 10, 0, 0, 0, 120), "2024-05-01T10:00:00+02:00"},
      {"2024-05-01t10:00:00z", dt(2024, 5, 1, 10, 0, 0, 0, 0), "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00.500Z", dt(2024, 5, 1, 10, 0, 0, 500'000'000, 0), "2024-05-01T10:00:00.5Z"},
      {"1985-04-12T23:20:50.52Z", dt(1985, 4, 12, 23, 20, 50, 520'000'000, 0), "1985-04-12T23:20:50.52Z"},
      {"1996-12-19T16:39:57-08:00", dt(1996, 12, 19, 16, 39, 57, 0, -480), "1996-12-19T16:39:57-08:00"},
      {"1937-01-01T12:00:27.87+00:20", dt(1937, 1, 1, 12, 0, 27, 870'000'000, 20),
       "1937-01-01T12:00:27.87+00:20"},
      {"1990-12-31T23:59:60Z", dt(1990, 12, 31, 23, 59, 60, 0, 0), "1990-12-31T23:59:60Z"},
      {"1990-12-31T15:59:60-08:00", dt(1990, 12, 31, 15, 59, 60, 0, -480), "1990-12-31T15:59:60-08:00"},
      {"2024-02-29T00:00:00Z", dt(2024, 2, 29, 0, 0, 0, 0, 0), "2024-02-29T00:00:00Z"},
      {"2000-02-29T00:00:00Z", dt(2000, 2, 29, 0, 0, 0, 0, 0), "2000-02-29T00:00:00Z"},
      {"0000-02-29T00:00:00Z", dt(0, 2, 29, 0, 0, 0, 0, 0), "0000-02-29T00:00:00Z"},
      // Digits past nanoseconds are dropped, not rounded.
      {"2024-05-01T10:00:00.1234567899999Z", dt(2024, 5, 1, 10, 0, 0, 123'456'789, 0),
       "2024-05-01T10:00:00.123456789Z"},
      {"2024-05-01T10:00:00.000000001Z", dt(2024, 5, 1, 10, 0, 0, 1, 0), "2024-05-01T10:00:00.000000001Z"},
      {"2024-05-01T10:00:00.000Z", dt(2024, 5, 1, 10, 0, 0, 0, 0), "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00-00:00", dt(2024, 5, 1, 10, 0, 0, 0, 0), "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00+00:00", dt(2024, 5, 1, 10, 0, 0, 0, 0), "2024-05-01T10:00:00Z"},
      {"9999-12-31T23:59:59.999999999+23:59", dt(9999, 12, 31, 23, 59, 59, 999'999'999, 1439),
       "9999-12-31T23:59:59.999999999+23:59"},
      {"0001-01-01T00:00:00-23:59", dt(1, 1, 1, 0, 0, 0, 0, -1439), "0001-01-01T00:00:00-23:59"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.input);
    // The assertion must precede the dereferences below; it also ends the whole test, so rows
    // after the first unparsed one are not tried.
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().message;
    // Checked before writing, so that a wrong reading cannot hide behind a writer that makes the
    // matching mistake.
    EXPECT_EQ(*parsed, c.value) << c.input << " read as " << show(*parsed);
    auto written = write(*parsed);
    ASSERT_TRUE(written) << c.input << ": " << written.error().message;
    EXPECT_EQ(*written, c.written) << c.input;
  }
}

struct Rejection {
  std::string_view input;
  std::string_view message;
};

// Offsets in the messages count bytes from zero: in "2024/05/01T10:00:00Z" the first "/" is at 4.
// A byte outside printable ASCII is shown as hex, so the two-byte character after ".5" is reported
// by its first byte alone, \xC3 at offset 21. The leap-year rows include 1900, which has no
// February 29 because it divides by 100 but not by 400.
TEST(Rfc3339, RejectsMalformedTextsNamingWhatWasExpected) {
  const Rejection cases[] = {
      {"", "unexpected end of input, expected four-digit year"},
      {"2024-05-01", "unexpected end of input, expected 'T' between date and time"},
      {"24-05-01T10:00:00Z", "unexpected character '-' at offset 2, expected four-digit year"},
      {"2024/05/01T10:00:00Z", "unexpected character '/' at offset 4, expected '-' after the year"},
      {"2024-5-01T10:00:00Z", "unexpected character '-' at offset 6, expected two-digit month"},
      {"2024-05-1T10:00:00Z", "unexpected character 'T' at offset 9, expected two-digit day"},
      {"2024-05-01_10:00:00Z", "unexpected character '_' at offset 10, expected 'T' between date and time"},
      {"2024-05-01T1:00:00Z", "unexpected character ':' at offset 12, expected two-digit hour"},
      {"2024-05-01T10:00Z", "unexpected character 'Z' at offset 16, expected ':' after the minute"},
      {"2024-05-01T10:00:0Z", "unexpected character 'Z' at offset 18, expected two-digit second"},
      {"2024-05-01T10:00:00", "unexpected end of input, expected 'Z' or an offset"},
      {"2024-05-01T10:00:00.Z", "unexpected character 'Z' at offset 20, expected digits of the fraction after '.'"},
      {"2024-05-01T10:00:00,5Z", "unexpected character ',' at offset 19, expected 'Z' or an offset"},
      {"2024-05-01T10:00:00 +02:00", "unexpected character ' ' at offset 19, expected 'Z' or an offset"},
      {"2024-05-01T10:00:00+0200", "unexpected character '0' at offset 22, expected ':' in the offset"},
      {"2024-05-01T10:00:00+02", "unexpected end of input, expected ':' in the offset"},
      {"2024-05-01T10:00:00+02:0", "unexpected end of input, expected two-digit offset minute"},
      {"2024-05-01T10:00:00Z ", "unexpected character ' ' at offset 20 after the offset"},
      {"2024-05-01T10:00:00+02:00\n", "unexpected character '\\x0A' at offset 25 after the offset"},
      {"2024-05-01T10:00:00.5\xC3\xA9", "unexpected character '\\xC3' at offset 21, expected 'Z' or an offset"},
      {"+2024-05-01T10:00:00Z", "unexpected character '+' at offset 0, expected four-digit year"},
      // Values out of range, judged once the form is complete.
      {"2024-13-01T00:00:00Z", "month out of range: 13"},
      {"2024-00-01T00:00:00Z", "month out of range: 0"},
      {"2023-02-29T00:00:00Z", "day out of range: 2023-02 has no day 29"},
      {"1900-02-29T00:00:00Z", "day out of range: 1900-02 has no day 29"},
      {"2024-04-31T00:00:00Z", "day out of range: 2024-04 has no day 31"},
      {"2024-05-00T00:00:00Z", "day out of range: 2024-05 has no day 0"},
      {"2024-05-32T00:00:00Z", "day out of range: 2024-05 has no day 32"},
      {"2024-05-01T24:00:00Z", "hour out of range: 24"},
      {"2024-05-01T23:60:00Z", "minute out of range: 60"},
      {"2024-05-01T23:59:61Z", "second out of range: 61"},
      {"2024-05-01T10:00:00+24:00", "offset hour out of range: 24"},
      {"2024-05-01T10:00:00-02:60", "offset minute out of range: 60"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.input);
    ASSERT_FALSE(parsed) << "accepted: " << c.input;
    // The whole message is compared, so any rewording in the parser or a change in the order of
    // its checks has to be repeated in this table.
    EXPECT_EQ(parsed.error().message, c.message) << c.input;
  }
}

TEST(Rfc3339, RefusesToWriteWhatTheFormCannotHold) {
  // The offset rows sit just past the accepted range: 24 * 60 = 1440 is refused in either
  // direction, while 1439 is accepted in the first table. Likewise 1'000'000'000 ns is one more
  // than the largest fraction that nine digits can hold.
  const std::pair<DateTime, std::string_view> cases[] = {
      {dt(10000, 1, 1, 0, 0, 0, 0, 0), "year 10000 cannot be written with four digits"},
      {dt(-1, 12, 31, 0, 0, 0, 0, 0), "year -1 cannot be written with four digits"},
      {dt(2024, 13, 1, 0, 0, 0, 0, 0), "month out of range: 13"},
      {dt(2023, 2, 29, 0, 0, 0, 0, 0), "day out of range: 2023-02 has no day 29"},
      {dt(2024, 1, 1, 25, 0, 0, 0, 0), "hour out of range: 25"},
      {dt(2024, 1, 1, 0, 0, 0, 1'000'000'000, 0), "nanosecond out of range: 1000000000"},
      {dt(2024, 1, 1, 0, 0, 0, 0, 24 * 60), "offset in minutes out of range: 1440"},
      {dt(2024, 1, 1, 0, 0, 0, 0, -24 * 60), "offset in minutes out of range: -1440"},
  };
  for (const auto& [value, message] : cases) {
    auto written = write(value);
    // The streamed dereference is evaluated only if the assertion fails, which is when written
    // does hold a text.
    ASSERT_FALSE(written) << "wrote " << *written;
    EXPECT_EQ(written.error().message, message);
  }
  // Offsets that are not whole hours keep their minutes and sign.
  EXPECT_EQ(write(dt(2024, 1, 1, 0, 0, 0, 0, -(5 * 60 + 30))).value_or(""), "2024-01-01T00:00:00-05:30");
  // With an offset of -1 the hour part is zero and cannot carry the sign, so the "-" has to come
  // from the whole offset. A refused write turns into "" and shows up as a mismatch.
  EXPECT_EQ(write(dt(2024, 1, 1, 0, 0, 0, 0, -1)).value_or(""), "2024-01-01T00:00:00-00:01");
}

}  // namespace
}  // namespace fenmar::rfc3339
