/*
 * Follows a deep link from a command line to a page navigation. DeepLinkState decides whether a
 * command line holds a link and keeps the latest accepted one; the facility puts that state into
 * an app, answers get_current from it and announces new links as an event. A listener on that
 * event routes the first URL and navigates the main window. The facility tests run on an app from
 * build_app, which has to be started before navigations are expected, and they read the outcome
 * from recorded navigations, events and log records.
 */
#include "links/deep_link.h"

#include <gtest/gtest.h>

#include "links_app.h"
#include "log_capture.h"

namespace fenmar::links {
namespace {

using testing::build_app;
using testing::CapturedRecord;
using testing::LinksApp;
using testing::LogCapture;
using Args = std::vector<std::string>;

// Keeps the answer of a command for later inspection. Both fields empty means that the command has
// not answered.
struct RecordingResponder : host::Responder {
  std::optional<host::CommandValue> value;
  std::optional<std::string> error;
  void resolve(host::CommandValue v) override { value = std::move(v); }
  void reject(std::string message) override { error = std::move(message); }
};

// Calls the command's handler straight from the facility's table and reads the answer as soon as
// it returns, so it relies on get_current answering synchronously. The text "no answer" keeps a
// missing or rejected answer apart from a JSON null, which means that no link is current.
nlohmann::json get_current(const std::shared_ptr<host::App>& app) {
  auto responder = std::make_shared<RecordingResponder>();
  host::Invocation call;
  call.app = app;
  call.command = "get_current";
  call.responder = responder;
  app->facility(kDeepLinkFacility)->commands.at("get_current")(std::move(call));
  if (!responder->value) return "no answer";
  return nlohmann::json(std::get<host::PageJson>(*responder->value));
}

// Records every new-URL event the app emits.
std::shared_ptr<std::vector<nlohmann::json>> watch_events(host::App& app) {
  // The listener holds a share of the list, so the list lives as long as either the app's listener
  // or the test needs it.
  auto seen = std::make_shared<std::vector<nlohmann::json>>();
  app.listen(std::string(kNewUrlEvent), [seen](const nlohmann::json& payload) { seen->push_back(payload); });
  return seen;
}

// The first argument is the program name, as in a real command line. An empty accepted means that
// the line is refused.
struct AcceptCase {
  Args args;
  std::optional<std::string> accepted;
};

class CommandLineRule : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(CommandLineRule, AcceptsASoleAbsoluteLinkOfOurScheme) {
  DeepLinkState state({"fenmar"});
  const auto& c = GetParam();
  EXPECT_EQ(state.accept(c.args), c.accepted);
  // The return value and the stored state must agree: an accepted link is stored as a list of one,
  // and a refused line leaves the fresh state empty.
  EXPECT_EQ(state.current(), c.accepted ? std::optional(Args{*c.accepted}) : std::nullopt);
}

// A line counts when it is the program name plus exactly one link; a switch or a second link
// spoils it even if a valid link is present. In the normalising case "a/.." cancels out and the
// space becomes "%20", while the host keeps its capital letter.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineRule,
    ::testing::Values(
        AcceptCase{{"fd", "fenmar://open/chat/42?tab=files#top"}, "fenmar://open/chat/42?tab=files#top"},
        // Normalised: scheme lower-cased, dot segments resolved, spaces encoded.
        AcceptCase{{"fd", "FENMAR://Host/a/../b c"}, "fenmar://Host/b%20c"},
        // The router refuses this one later; the rule only looks at the scheme.
        AcceptCase{{"fd", "fenmar:foo"}, "fenmar:foo"},
        AcceptCase{{"fd"}, std::nullopt},
        AcceptCase{{}, std::nullopt},
        AcceptCase{{"fd", "--switch", "fenmar://x/y"}, std::nullopt},
        AcceptCase{{"fd", "fenmar://x/y", "fenmar://x/z"}, std::nullopt},
        AcceptCase{{"fd", "https://app.fenmar.test/x"}, std::nullopt},
        AcceptCase{{"fd", "/chat/42"}, std::nullopt},
        AcceptCase{{"fd", "not a url"}, std::nullopt},
        AcceptCase{{"fd", ""}, std::nullopt}));

TEST(DeepLinkState, EachAcceptedLinkReplacesTheCurrentOne) {
  DeepLinkState state({"fenmar", "other"});
  ASSERT_TRUE(state.accept(Args{"fd", "fenmar://a"}));
  ASSERT_TRUE(state.accept(Args{"fd", "other://b"}));
  EXPECT_FALSE(state.accept(Args{"fd", "https://c"}));
  EXPECT_EQ(state.current(), Args{"other://b"});
}

// Absent settings, an empty object and settings without "desktop" mean an empty list and no error.
// A value of the wrong shape is an error, so a typing mistake does not silently switch links off.
TEST(DeepLinkSettings, DesktopSchemeList) {
  using nlohmann::json;
  EXPECT_EQ(desktop_schemes(json{{"desktop", {{"schemes", {"fenmar"}}}}}), Args{"fenmar"});
  EXPECT_EQ(desktop_schemes(std::nullopt), Args{});
  EXPECT_EQ(desktop_schemes(json::object()), Args{});
  EXPECT_EQ(desktop_schemes(json{{"mobile", json::array()}}), Args{});
  const std::string error =
      "deep-link settings: \"desktop\" must be an object with a \"schemes\" list of texts";
  // The mistakes sit at different depths: "desktop" is a text, "schemes" is a text, an entry is a
  // number, and the settings as a whole are a list.
  for (const json& bad : {json{{"desktop", "fenmar"}}, json{{"desktop", {{"schemes", "fenmar"}}}},
                          json{{"desktop", {{"schemes", {1}}}}}, json::array()}) {
    const auto result = desktop_schemes(bad);
    ASSERT_FALSE(result) << bad.dump();
    EXPECT_EQ(result.error().message, error);
  }
}

// The link is already current after the build, before start, so a page can ask for it early. The
// navigation is checked after start and after the pending work has run.
TEST(DeepLinkFacility, FirstLaunchLinkIsStoredAndFollowedOnceMainExists) {
  auto built = build_app({deep_link_facility()}, {"fenmar-desktop", "fenmar://open/chat/42"});
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(get_current(built->app), nlohmann::json::array({"fenmar://open/chat/42"}));
  ASSERT_TRUE(built->start());
  built->backend->run_pending();
  EXPECT_EQ(built->navigations(), Args{"https://app.fenmar.test/chat/42"});
  // It stays the current link for a page that asks.
  EXPECT_EQ(get_current(built->app), nlohmann::json::array({"fenmar://open/chat/42"}));
}

TEST(DeepLinkFacility, NothingCurrentWithoutALink) {
  for (const Args& args : {Args{"fenmar-desktop"}, Args{"fenmar-desktop", "--flag", "fenmar://x"}}) {
    auto built = build_app({deep_link_facility()}, args);
    ASSERT_TRUE(built);
    // The command does answer here, with null; the helper's "no answer" text would fail this
    // comparison.
    EXPECT_EQ(get_current(built->app), nullptr);
  }
}

TEST(DeepLinkFacility, MalformedSettingsFailTheBuild) {
  auto context = testing::links_context();
  context.config.facility_settings = {{"deep-link", {{"desktop", 7}}}};
  const auto built = build_app({deep_link_facility()}, {"fd"}, std::move(context));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message,
            "deep-link settings: \"desktop\" must be an object with a \"schemes\" list of texts");
}

TEST(DeepLinkFacility, AcceptanceEmitsOneElementArray) {
  auto built = build_app({deep_link_facility()}, {"fd"});
  ASSERT_TRUE(built);
  const auto seen = watch_events(*built->app);
  EXPECT_TRUE(accept_command_line(*built->app, Args{"fd", "FENMAR://x/y#f"}));
  EXPECT_FALSE(accept_command_line(*built->app, Args{"fd", "https://x/y"}));
  // A single entry also proves that the refused https line emitted nothing. The event carries the
  // normalised link with its fragment.
  EXPECT_EQ(*seen, std::vector<nlohmann::json>{nlohmann::json::array({"fenmar://x/y#f"})});
  EXPECT_EQ(get_current(built->app), nlohmann::json::array({"fenmar://x/y#f"}));
}

TEST(DeepLinkFacility, WithoutTheFacilityNothingIsAccepted) {
  auto built = build_app({}, {"fd"});
  ASSERT_TRUE(built);
  const auto seen = watch_events(*built->app);
  EXPECT_FALSE(accept_command_line(*built->app, Args{"fd", "fenmar://x/y"}));
  EXPECT_TRUE(seen->empty());
}

// Starts an app without a link on its command line, so navigations and log records seen in a test
// come from the events it emits itself.
class NewUrlListener : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_app({deep_link_facility()}, {"fd"});
    ASSERT_TRUE(built);
    app_ = *built;
    ASSERT_TRUE(app_.start());
  }
  LinksApp app_;
  LogCapture log_;
};

TEST_F(NewUrlListener, RoutesTheFirstUrlOfTheEvent) {
  using nlohmann::json;
  // The query survives the routing and the fragment "#top" does not. The second URL is valid too
  // but is ignored.
  app_.app->emit(kNewUrlEvent, json::array({"fenmar://open/chat/42?tab=files#top", "fenmar:///settings"}));
  EXPECT_EQ(app_.navigations(), Args{"https://app.fenmar.test/chat/42?tab=files"});
  EXPECT_EQ(log_.records(),
            (std::vector<CapturedRecord>{{log::Level::Info, std::string(kLogTarget),
                                          "navigating to deep link: https://app.fenmar.test/chat/42?tab=files"}}));
}

// There is no fallback to a later entry: the first URL is refused with a warning although a usable
// link follows it.
TEST_F(NewUrlListener, ForeignFirstUrlIsRoutedAndRefusedByTheRouter) {
  app_.app->emit(kNewUrlEvent, nlohmann::json::array({"https://elsewhere.example/", "fenmar://x/y"}));
  EXPECT_TRUE(app_.navigations().empty());
  EXPECT_EQ(log_.records(), (std::vector<CapturedRecord>{{log::Level::Warn, std::string(kLogTarget),
                                                          "ignoring non-fenmar deep link: https://elsewhere.example/"}}));
}

// The whole list is checked before its first entry is used, so one bad later element, such as "not
// a url" or 7, discards a payload that starts with a valid link. A relative address does not count
// as a URL.
TEST_F(NewUrlListener, PayloadsThatAreNotAListOfUrlsEndSilently) {
  using nlohmann::json;
  for (const json& payload :
       {json("fenmar://x/y"), json::object({{"url", "fenmar://x/y"}}), json(nullptr), json::array(),
        json::array({"fenmar://x/y", "not a url"}), json::array({"fenmar://x/y", 7}),
        json::array({json::array({"fenmar://x/y"})}), json::array({"/relative"})}) {
    app_.app->emit(kNewUrlEvent, payload);
  }
  EXPECT_TRUE(app_.navigations().empty());
  EXPECT_TRUE(log_.records().empty());
}

// The link is valid, so the empty log shows that the missing window is noticed before the
// "navigating" line would be written.
TEST_F(NewUrlListener, NoMainWindowEndsSilently) {
  ASSERT_TRUE(app_.main()->close());
  app_.app->emit(kNewUrlEvent, nlohmann::json::array({"fenmar://x/y"}));
  EXPECT_TRUE(log_.records().empty());
}

// A listener that owned the app it is registered with would form a cycle, and the app would never
// be destroyed. The inner block drops the test's own references, so weak must have expired after
// it.
TEST(NewUrlListenerLifetime, DoesNotKeepTheAppAlive) {
  std::weak_ptr<host::App> weak;
  {
    auto built = build_app({deep_link_facility()}, {"fd"});
    ASSERT_TRUE(built);
    ASSERT_TRUE(built->start());
    weak = built->app;
  }
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace fenmar::links
