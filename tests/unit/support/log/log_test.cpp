/*
 * These tests drive the process-wide logging state, a maximum level and one sink, through the free
 * functions that application code calls. A record passes the level check first, is formatted only
 * if it passes, and then reaches the sink, which the fixture points at a mutex-guarded vector.
 * Because that state outlives a test, the fixture resets it on teardown, and the test of the
 * initial level relies on that when tests share a process.
 */
#include "support/log/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// An argument that counts how often it is formatted.
struct Counted {
  // Points at a counter in the test, so the count can grow even though the formatter receives the
  // argument as const.
  int* formatted;
};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted& c, fmt::format_context& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace fenmar::log {
namespace {

struct Captured {
  Level level;
  std::string target;
  std::string message;
  bool operator==(const Captured&) const = default;
};

// Leaves the process-wide state as the program has it: level Off, no sink.
class LogTest : public testing::Test {
 protected:
  // The sink holds a pointer to this fixture, so it must be removed before the fixture goes away.
  // Calling this again keeps the records already collected.
  void capture() {
    set_sink([this](const Record& r) {
      std::lock_guard lock(mutex_);
      records_.push_back({r.level, std::string(r.target), std::string(r.message)});
    });
  }
  std::vector<Captured> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void TearDown() override {
    set_max_level(Level::Off);
    set_sink({});
  }

 private:
  std::mutex mutex_;
  std::vector<Captured> records_;
};

TEST_F(LogTest, StartsOffSoNothingIsFormattedOrWritten) {
  EXPECT_EQ(max_level(), Level::Off);
  // With a sink in place, an empty result can only come from the level.
  capture();
  int formatted = 0;
  error("fenmar_desktop_lib", "a {}", Counted{&formatted});
  warn("fenmar_desktop_lib", "ignoring malformed deep link: {}", Counted{&formatted});
  info("fenmar_desktop_lib", "b {}", Counted{&formatted});
  trace("fenmar_desktop_lib", "c {}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(records().empty());
}

TEST_F(LogTest, FormatsOnlyTheRecordsThatPassTheMaximumLevel) {
  capture();
  set_max_level(Level::Warn);
  int formatted = 0;
  info("fenmar_desktop_lib", "navigating to deep link: {}", Counted{&formatted});
  debug("fenmar_desktop_lib", "{}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  warn("fenmar_desktop_lib", "ignoring malformed deep link: {} ({})", Counted{&formatted}, 42);
  error("other_target", "failed: {}", "reason");
  // One, from the warning; the error carries a plain string and the two filtered calls leave the
  // counter alone.
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(records(), (std::vector<Captured>{
                           {Level::Warn, "fenmar_desktop_lib", "ignoring malformed deep link: counted (42)"},
                           {Level::Error, "other_target", "failed: reason"},
                       }));
}

TEST_F(LogTest, EachMaximumLevelLetsThroughItselfAndTheMoreSevere) {
  const Level all[] = {Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};
  for (Level max : all) {
    set_max_level(max);
    for (Level level : all) {
      // Severity falls as the enum value rises, so under Warn both Error and Warn pass while Info
      // does not. Off is a limit, not a level a record can have.
      const bool expected = level != Level::Off && static_cast<int>(level) <= static_cast<int>(max);
      EXPECT_EQ(enabled(level), expected) << name(level) << " under " << name(max);
    }
  }
  EXPECT_EQ(name(Level::Warn), "WARN");
  EXPECT_EQ(name(Level::Trace), "TRACE");
}

TEST_F(LogTest, WritesNothingWithoutASinkAndStopsWhenItIsRemoved) {
  set_max_level(Level::Trace);
  info("t", "before any sink");  // must not fail
  capture();
  info("t", "one");
  Sink previous = set_sink({});
  EXPECT_TRUE(static_cast<bool>(previous));
  info("t", "two");
  EXPECT_EQ(records(), (std::vector<Captured>{{Level::Info, "t", "one"}}));
  // A record handed over directly is still judged by its level.
  capture();
  set_max_level(Level::Error);
  emit(Level::Info, "t", "dropped");
  emit(Level::Off, "t", "never");
  emit(Level::Error, "t", "kept");
  // Two records: "one" from before the sink was removed, and "kept".
  EXPECT_EQ(records().size(), 2u);
  EXPECT_EQ(records().back(), (Captured{Level::Error, "t", "kept"}));
}

TEST_F(LogTest, DeliversEveryRecordFromConcurrentThreads) {
  capture();
  set_max_level(Level::Info);
  constexpr int kThreads = 4;
  constexpr int kRecords = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) {
        info("t", "{}:{}", t, i);
        debug("t", "filtered {}", i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 500 info records gives 2000; the debug records are above the limit.
  EXPECT_EQ(records().size(), static_cast<std::size_t>(kThreads * kRecords));
}

}  // namespace
}  // namespace fenmar::log
