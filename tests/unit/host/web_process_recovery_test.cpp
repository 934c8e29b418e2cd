/*
 * Pins down what a window does after its web process ends: a Reload that carries the address to
 * show and a log text, or a GiveUp that carries a text alone. The tests build a WebProcessRecovery
 * from a window label and a start address, report ends through web_process_ended with a reason and
 * the current address, and compare decisions. Where time matters they pass in a FakeClock, so a
 * minute goes by through an assignment and not through waiting.
 */
#include "host/web_process_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace fenmar::host {
namespace {

using namespace std::chrono_literals;
using Reload = WebProcessRecovery::Reload;
using GiveUp = WebProcessRecovery::GiveUp;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  // The function captures this and reads now at call time, so the FakeClock must stay in place and
  // outlive the recoveries that use it.
  WebProcessRecovery::Clock clock() {
    return [this] { return now; };
  }
};

struct AddressCase {
  const char* name;
  std::string label;
  std::string start_url;
  std::string current_url;
  WebProcessRecovery::Decision expected;
};

// The label decides which address wins. Window main prefers the page it was on and falls back to
// its start address; another window prefers its start address and falls back to the current one.
// With both empty there is nothing to load, so even the first end gives up.
TEST(WebProcessRecovery, ShowsMainsPageAgainAndAnyOtherWindowsStartAddress) {
  const std::vector<AddressCase> cases = {
      {"main on a page of its own", "main", "https://app.example/", "https://app.example/settings?tab=2",
       Reload{"https://app.example/settings?tab=2",
              "the web process of window main ended (crashed); showing https://app.example/settings?tab=2 again "
              "(1 of 3 in 60 seconds)"}},
      {"main before its first page", "main", "https://app.example/", "",
       Reload{"https://app.example/",
              "the web process of window main ended (crashed); showing https://app.example/ again (1 of 3 in 60 "
              "seconds)"}},
      {"another window elsewhere", "other", "https://app.example/other", "https://elsewhere.example/",
       Reload{"https://app.example/other",
              "the web process of window other ended (crashed); showing https://app.example/other again (1 of 3 in "
              "60 seconds)"}},
      {"another window without a start address", "other", "", "https://app.example/x",
       Reload{"https://app.example/x",
              "the web process of window other ended (crashed); showing https://app.example/x again (1 of 3 in 60 "
              "seconds)"}},
      {"a window with no address at all", "main", "", "",
       GiveUp{"the web process of window main ended (crashed); it had no page to show again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A recovery per case keeps the count at 1 of 3; a shared one would reach the limit within the
    // table.
    WebProcessRecovery recovery(c.label, c.start_url);
    EXPECT_EQ(recovery.web_process_ended("crashed", c.current_url), c.expected);
  }
}

TEST(WebProcessRecovery, AtMostThreeRecoveriesInAnySixtySeconds) {
  FakeClock time;
  WebProcessRecovery recovery("main", "https://app.example/", time.clock());
  auto reload = [](int n) {
    return WebProcessRecovery::Decision(
        Reload{"https://app.example/p", "the web process of window main ended (was killed); showing "
                                        "https://app.example/p again (" +
                                            std::to_string(n) + " of 3 in 60 seconds)"});
  };
  const WebProcessRecovery::Decision give_up = GiveUp{
      "the web process of window main ended (was killed); not showing its page again: it was shown again 3 "
      "times in the last 60 seconds"};
  struct Step {
    std::chrono::milliseconds at;
    WebProcessRecovery::Decision expected;
  };
  // The steps share one recovery, so each depends on the ones before. The minute slides and its
  // far edge is exclusive: at 69'999 ms the recovery of 10 s is 59'999 ms old and still counts, at
  // 70 s it is exactly a minute old and drops out.
  const std::vector<Step> steps = {
      {0ms, reload(1)},
      {10s, reload(2)},
      {20s, reload(3)},
      {59'999ms, give_up},  // the fourth within a minute of the first
      {59'999ms, give_up},  // a refusal does not count, but it does not open the way either
      {60s, reload(3)},     // the first recovery is a minute old: 10 s, 20 s and now
      {61s, give_up},
      {69'999ms, give_up},
      {70s, reload(3)},  // 20 s, 60 s, now
      {200s, reload(1)},  // long after: a fresh start
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "at " << step.at.count() << " ms");
    time.now = std::chrono::steady_clock::time_point{} + step.at;
    EXPECT_EQ(recovery.web_process_ended("was killed", "https://app.example/p"), step.expected);
  }
}

TEST(WebProcessRecovery, EachWindowCountsItsOwnRecoveries) {
  FakeClock time;
  WebProcessRecovery main("main", "https://app.example/", time.clock());
  WebProcessRecovery other("other", "https://app.example/other", time.clock());
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(std::holds_alternative<Reload>(main.web_process_ended("crashed", "https://app.example/")));
  EXPECT_TRUE(std::holds_alternative<GiveUp>(main.web_process_ended("crashed", "https://app.example/")));
  // The shared clock rules out elapsed time as the reason: other may still reload because its
  // count is its own.
  EXPECT_TRUE(std::holds_alternative<Reload>(other.web_process_ended("crashed", "")));
}

}  // namespace
}  // namespace fenmar::host
