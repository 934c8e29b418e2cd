#include "links/router.h"

#include <gtest/gtest.h>

#include "host/testing/memory_window.h"
#include "log_capture.h"

namespace fenmar::links {
namespace {

using Outcome = RouteDecision::Outcome;
using testing::CapturedRecord;
using testing::LogCapture;

constexpr std::string_view kOrigin = "https://app.fenmar.test";

struct RouteCase {
  std::string link;
  Outcome outcome;
  std::string text;
};

class DeepLinkRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(DeepLinkRoute, KeepsPathAndQueryOnTheApplicationOrigin) {
  const auto& c = GetParam();
  const auto decision = decide_route(c.link, kOrigin);
  EXPECT_EQ(decision.outcome, c.outcome) << c.link;
  EXPECT_EQ(decision.text, c.text) << c.link;
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, DeepLinkRoute,
    ::testing::Values(
        RouteCase{"fenmar://open/chat/42?tab=files#top", Outcome::Navigate,
                  "https://app.fenmar.test/chat/42?tab=files"},
        RouteCase{"fenmar:///settings", Outcome::Navigate, "https://app.fenmar.test/settings"},
        RouteCase{"fenmar://anything", Outcome::Navigate, "https://app.fenmar.test/"},
        RouteCase{"fenmar://x/a/../b?", Outcome::Navigate, "https://app.fenmar.test/b?"},
        RouteCase{"FENMAR://x/y", Outcome::Navigate, "https://app.fenmar.test/y"},
        RouteCase{"https://app.fenmar.test/x", Outcome::ForeignScheme, "https://app.fenmar.test/x"}));

INSTANTIATE_TEST_SUITE_P(
    Dropped, DeepLinkRoute,
    ::testing::Values(
        // Host, user information, port and fragment never reach the target.
        RouteCase{"fenmar://user:pass@elsewhere.example:99/p?q", Outcome::Navigate, "https://app.fenmar.test/p?q"},
        RouteCase{"fenmar://h:99", Outcome::Navigate, "https://app.fenmar.test/"},
        RouteCase{"fenmar://x/a?b#c?d", Outcome::Navigate, "https://app.fenmar.test/a?b"},
        RouteCase{"fenmar://x/a#", Outcome::Navigate, "https://app.fenmar.test/a"},
        // Query absent vs present but empty.
        RouteCase{"fenmar://x/a", Outcome::Navigate, "https://app.fenmar.test/a"},
        RouteCase{"fenmar://x/a?", Outcome::Navigate, "https://app.fenmar.test/a?"},
        RouteCase{"fenmar:?q", Outcome::Navigate, "https://app.fenmar.test/?q"},
        // Percent-encoded as the parser encodes them.
        RouteCase{"fenmar://x/a b/\xC3\xA9", Outcome::Navigate, "https://app.fenmar.test/a%20b/%C3%A9"},
        RouteCase{"fenmar://x/?a b&c=\xC3\xA9", Outcome::Navigate, "https://app.fenmar.test/?a%20b&c=%C3%A9"},
        RouteCase{"fenmar://x/%2e%2e/%2E/y", Outcome::Navigate, "https://app.fenmar.test/y"},
        // Paths that look like somewhere else but stay on the origin.
        RouteCase{"fenmar://x//evil.example/p", Outcome::Navigate, "https://app.fenmar.test//evil.example/p"},
        RouteCase{"fenmar://x/p\\q", Outcome::Navigate, "https://app.fenmar.test/p/q"},
        RouteCase{"fenmar://x/@evil.example", Outcome::Navigate, "https://app.fenmar.test/@evil.example"},
        RouteCase{"fenmar:/path", Outcome::Navigate, "https://app.fenmar.test/path"},
        RouteCase{"fenmar:", Outcome::Navigate, "https://app.fenmar.test/"},
        // "^" is encoded in the path only; an international host is dropped like any other.
        RouteCase{"fenmar://x/chat^42?q=a^b#f^", Outcome::Navigate, "https://app.fenmar.test/chat%5E42?q=a^b"},
        RouteCase{"fenmar://\xE2\x98\x83.example/p", Outcome::Navigate, "https://app.fenmar.test/p"}));

INSTANTIATE_TEST_SUITE_P(
    Refused, DeepLinkRoute,
    ::testing::Values(
        // Opaque paths are glued to the host and would leave the origin.
        RouteCase{"fenmar:foo", Outcome::InvalidTarget, "https://app.fenmar.testfoo"},
        RouteCase{"fenmar:.evil.example", Outcome::InvalidTarget, "https://app.fenmar.test.evil.example"},
        RouteCase{"fenmar:@evil.example/x", Outcome::InvalidTarget, "https://app.fenmar.test@evil.example/x"},
        RouteCase{"fenmar::8443/x", Outcome::InvalidTarget, "https://app.fenmar.test:8443/x"},
        RouteCase{"fenmar::99999/x", Outcome::InvalidTarget, "https://app.fenmar.test:99999/x"},
        RouteCase{"fenmar:%zz", Outcome::InvalidTarget, "https://app.fenmar.test%zz"},
        // An opaque path's space before the query is kept as "%20" in the target.
        RouteCase{"fenmar:chat  ?tab=1", Outcome::InvalidTarget, "https://app.fenmar.testchat %20?tab=1"},
        // Not a link, or not ours.
        RouteCase{"not a url", Outcome::Malformed, "not a url"},
        RouteCase{"", Outcome::Malformed, ""},
        RouteCase{"fenmar://[::1/x", Outcome::Malformed, "fenmar://[::1/x"},
        RouteCase{"/chat/42", Outcome::Malformed, "/chat/42"},
        RouteCase{"fenmarx://x/y", Outcome::ForeignScheme, "fenmarx://x/y"},
        RouteCase{"  HTTPS://App.Fenmar.Test/x ", Outcome::ForeignScheme, "  HTTPS://App.Fenmar.Test/x "},
        RouteCase{"javascript:alert(1)", Outcome::ForeignScheme, "javascript:alert(1)"}));

TEST(DeepLinkRouteOrigin, ThePortOfTheApplicationOriginIsPartOfIt) {
  EXPECT_EQ(decide_route("fenmar://x/y?z", "https://127.0.0.1:47443").text, "https://127.0.0.1:47443/y?z");
  const auto glued = decide_route("fenmar:0/x", "https://127.0.0.1:47443");
  EXPECT_EQ(glued.outcome, Outcome::InvalidTarget);
  EXPECT_EQ(glued.text, "https://127.0.0.1:474430/x");
}

class RouterLog : public ::testing::Test {
 protected:
  LogCapture log_;
  host::testing::MemoryWindow main_{"main", std::make_shared<host::testing::MemoryScreen>()};

  static CapturedRecord warn(std::string text) {
    return {log::Level::Warn, std::string(kLogTarget), std::move(text)};
  }
  static CapturedRecord info(std::string text) {
    return {log::Level::Info, std::string(kLogTarget), std::move(text)};
  }
};

TEST_F(RouterLog, EachOutcomeIsLoggedWithItsTextAndLevel) {
  const std::vector<std::pair<std::string, CapturedRecord>> cases{
      {"fenmar://open/chat/42?tab=files#top", info("navigating to deep link: https://app.fenmar.test/chat/42?tab=files")},
      {"not a url", warn("ignoring malformed deep link: not a url")},
      {"HTTPS://app.fenmar.test/x", warn("ignoring non-fenmar deep link: HTTPS://app.fenmar.test/x")},
      {"fenmar:foo", warn("constructed invalid navigation URL: https://app.fenmar.testfoo")},
  };
  for (const auto& [link, record] : cases) {
    log_.clear();
    route_deep_link(main_, link, kOrigin);
    EXPECT_EQ(log_.records(), std::vector<CapturedRecord>{record}) << link;
  }
  EXPECT_EQ(main_.navigations(), std::vector<std::string>{"https://app.fenmar.test/chat/42?tab=files"});
}

TEST_F(RouterLog, RefusedNavigationIsLoggedAndNotRetried) {
  main_.fail("navigate", "web view gone");
  route_deep_link(main_, "fenmar:///settings", kOrigin);
  EXPECT_EQ(log_.records(), (std::vector<CapturedRecord>{
                                info("navigating to deep link: https://app.fenmar.test/settings"),
                                warn("deep-link navigation failed: web view gone")}));
  EXPECT_TRUE(main_.navigations().empty());
}

TEST(RouterQuiet, NothingIsFormattedOrWrittenWhileTheFacadeIsOff) {
  ASSERT_EQ(log::max_level(), log::Level::Off);
  std::vector<std::string> seen;
  const auto previous = log::set_sink([&](const log::Record& r) { seen.emplace_back(r.message); });
  host::testing::MemoryWindow main("main", std::make_shared<host::testing::MemoryScreen>());
  route_deep_link(main, "fenmar://x/y", kOrigin);
  route_deep_link(main, "bogus", kOrigin);
  log::set_sink(previous);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(main.navigations(), std::vector<std::string>{"https://app.fenmar.test/y"});
}

}  // namespace
}  // namespace fenmar::links
