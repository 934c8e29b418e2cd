/*
 * Checks that a table of window records survives the trip to JSON text and back, first in memory
 * with serialize_state and parse_state, then on disk with write_state_file and read_state_file.
 * The writer is held to exact bytes, while the reader may meet keys in other orders and spacing
 * but must reject a whole text for one bad value. The disk tests each work in their own ScratchDir
 * and count its entries to catch stray files. The last test changes process-wide limits and has to
 * put them back before it asserts anything.
 */
#include "window_state/state_file.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "tests/unit/window_state/scratch_dir.h"

namespace fenmar::window_state {
namespace {

using test::read_file;
using test::ScratchDir;
using test::write_file;

// Compared byte for byte, so indentation and key order matter here. The text starts right after
// the opening parenthesis and ends at the brace, which keeps line breaks off both ends.
constexpr const char* kMainRecord = R"({
  "main": {
    "width": 1400,
    "height": 900,
    "x": 260,
    "y": 90,
    "prev_x": 0,
    "prev_y": 0,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

TEST(StateFile, WritesKeysInTheirOrderWithTwoSpacesAndNoFinalNewline) {
  StateTable table;
  table["main"] = WindowRecord{1400, 900, 260, 90, 0, 0, false, true, true, false};
  EXPECT_EQ(serialize_state(table), kMainRecord);
  EXPECT_EQ(serialize_state({}), "{}");
}

TEST(StateFile, ReadsWhatItWritesAtTheEdgesOfEveryRange) {
  StateTable table;
  // Width takes the largest unsigned 32-bit value, x and y the smallest and largest signed ones.
  // The refusal cases further down go one past these limits, such as 4294967296.
  table["main"] = WindowRecord{4294967295u, 0, -2147483648, 2147483647, -1, 1, true, false, false, true};
  table["ünïcode label"] = WindowRecord{1, 2, 3, 4, 5, 6, false, true, true, false};
  auto parsed = parse_state(serialize_state(table));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(*parsed, table);
}

TEST(StateFile, AcceptsAnyLayoutAndIgnoresUnknownKeys) {
  // The keys come in reverse, so prev_y (-7) precedes prev_x (-8); a reader that went by position
  // would swap them.
  auto parsed = parse_state(
      R"({"main":{"fullscreen":true,"decorated":false,"visible":false,"maximized":true,"prev_y":-7,)"
      R"("prev_x":-8,"y":20,"x":10,"height":600,"width":800,"opacity":0.5,"extra":{"deep":[1,2]}}})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(parsed->at("main"), (WindowRecord{800, 600, 10, 20, -8, -7, true, false, false, true}));
  EXPECT_TRUE(parse_state(" { } ")->empty());
}

// Everything the reader must refuse as a whole. Each case replaces one value of a valid record
// (or the whole text), next to a second, valid record that must be lost with it.
TEST(StateFile, RefusesTheWholeFileForOneBadRecord) {
  struct Case {
    const char* name;
    const char* key;
    // Raw JSON text pasted in unquoted, so a string value brings its own quotes.
    const char* value;  // nullptr: the key is left out
  };
  const Case cases[] = {
      {"missing fullscreen", "fullscreen", nullptr},
      {"missing width", "width", nullptr},
      {"negative width", "width", "-1"},
      {"width beyond 32 bits", "width", "4294967296"},
      {"fractional width", "width", "800.5"},
      {"integral float", "height", "600.0"},
      {"exponent", "height", "6e2"},
      {"x below range", "x", "-2147483649"},
      {"prev_y above range", "prev_y", "2147483648"},
      {"string number", "y", "\"20\""},
      {"null number", "prev_x", "null"},
      {"number for a flag", "maximized", "1"},
      {"string flag", "visible", "\"true\""},
      {"null flag", "decorated", "null"},
  };
  // Runs parallel to the defaults below: the same index must mean the same key in both arrays.
  const char* keys[] = {"width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"};
  const char* good[] = {"800", "600", "10", "20", "0", "0", "false", "true", "true", "false"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = "{";
    for (size_t i = 0; i < std::size(keys); ++i) {
      const char* value = std::string_view(keys[i]) == c.key ? c.value : good[i];
      if (value == nullptr) continue;
      // Tests the text built so far, not the index: when width is left out, height comes first and
      // must get no comma.
      if (bad.size() > 1) bad += ",";
      bad += fmt::format(R"("{}":{})", keys[i], value);
    }
    bad += "}";
    std::string text = R"({"main":{"width":1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,)"
                       R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false},"other":)" +
                       bad + "}";
    EXPECT_FALSE(parse_state(text).has_value()) << text;
  }
  for (const char* text : {"", "[]", "null", "42", "\"main\"", R"({"main":[]})", R"({"main":1})",
                           "{\"main\":", "{} trailing", "{\"a\":{}}", "\xEF\xBB"}) {
    EXPECT_FALSE(parse_state(text).has_value()) << text;
  }
}

TEST(StateFile, ReadingAMissingFileFails) {
  ScratchDir dir;
  EXPECT_FALSE(read_state_file(dir.path() / "absent.json").has_value());
  EXPECT_FALSE(read_state_file(dir.path()).has_value());  // a folder in the file's place
}

TEST(StateFile, ReadsFilesLargerThanItsBuffer) {
  ScratchDir dir;
  StateTable table;
  for (int i = 0; i < 400; ++i) table["window-" + std::to_string(i)] = WindowRecord{1, 2, i, -i, 0, 0, false, true, true, false};
  std::string text = serialize_state(table);
  // Guards the test itself: if records became shorter, the text could drop to 32768 bytes or less
  // and no longer prove anything.
  ASSERT_GT(text.size(), 8192u * 4);
  write_file(dir.path() / "big.json", text);
  auto read = read_state_file(dir.path() / "big.json");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, table);
}

TEST(StateFile, WriteCreatesTheFolderAndRepeatsByteForByte) {
  ScratchDir dir;
  auto path = dir.path() / "deep" / "er" / ".window-state.json";
  StateTable table;
  table["main"] = WindowRecord{1400, 900, 260, 90, 0, 0, false, true, true, false};
  table["b"] = WindowRecord{};
  table["a"] = WindowRecord{};
  ASSERT_TRUE(write_state_file(path, table).has_value());
  std::string first = read_file(path);
  ASSERT_TRUE(write_state_file(path, table).has_value());
  EXPECT_EQ(read_file(path), first);
  EXPECT_EQ(first.back(), '}');
  // The single entry is the state file itself, so neither write left another file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

// A write that runs out of room (here: the file size limit) must leave the last good file.
TEST(StateFile, FailedWriteLeavesThePreviousFileAndNoLeftovers) {
  ScratchDir dir;
  auto path = dir.path() / ".window-state.json";
  write_file(path, kMainRecord);
  StateTable big;
  for (int i = 0; i < 100; ++i) big["w" + std::to_string(i)] = WindowRecord{};

  // By default this signal ends the process; ignored, it lets the oversized write fail with an
  // error instead.
  auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit drops, because an unprivileged process could not raise a lowered hard
  // limit again. The existing file is longer than 64 bytes, so it had to be written earlier.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  auto written = write_state_file(path, big);
  // Restored ahead of the assertions, since a failing ASSERT returns at once and would leave later
  // tests with the 64-byte limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error().message, ::testing::HasSubstr("cannot write"));
  EXPECT_EQ(read_file(path), kMainRecord);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace fenmar::window_state
