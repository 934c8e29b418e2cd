#include "links/program_handoff.h"

#include <gtest/gtest.h>

#include "links/debug_list.h"
#include "links_app.h"
#include "log_capture.h"

namespace fenmar::links {
namespace {

using testing::build_app;
using testing::CapturedRecord;
using testing::LogCapture;
using Args = std::vector<std::string>;

TEST(DebugForm, QuotesAndEscapesEachArgument) {
  const std::vector<std::pair<Args, std::string>> cases{
      {{}, "[]"},
      {{""}, "[\"\"]"},
      {{"fd", "fenmar://x/y"}, "[\"fd\", \"fenmar://x/y\"]"},
      {{"C:\\Program Files\\fd.exe", "say \"hi\""}, "[\"C:\\\\Program Files\\\\fd.exe\", \"say \\\"hi\\\"\"]"},
      {{"a\nb\tc\rd", std::string("nul\0x", 5)}, "[\"a\\nb\\tc\\rd\", \"nul\\0x\"]"},
      {{"\x1b[31m", "\x7f", "\xC2\x85", "\xE2\x80\xA8"}, "[\"\\u{1b}[31m\", \"\\u{7f}\", \"\\u{85}\", \"\\u{2028}\"]"},
      {{"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 it's"}, "[\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 it's\"]"},
      {{"bad\xFF"}, "[\"bad\xEF\xBF\xBD\"]"},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(debug_form(args), expected);
    EXPECT_EQ(fmt::format("{}", DebugList{args}), expected);
  }
}

class ProgramHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_app({}, {"fd"});
    ASSERT_TRUE(built);
    app_ = *built;
    ASSERT_TRUE(app_.start());
    app_.main()->clear_operations();
  }
  void hand_off(Args args) { program_handoff_callback()(*app_.app, args, "/cwd"); }

  testing::LinksApp app_;
  LogCapture log_;
};

TEST_F(ProgramHandoff, LogsShowsFocusesAndRoutesTheFirstLink) {
  hand_off({"fd", "--x", "fenmar://a/1?q#f", "fenmar://a/2"});
  EXPECT_EQ(app_.main()->operations(),
            (Args{"show", "set_focus", "navigate(https://app.fenmar.test/1?q)"}));
  EXPECT_EQ(log_.records(),
            (std::vector<CapturedRecord>{
                {log::Level::Info, std::string(kLogTarget),
                 "second instance launched with args=[\"fd\", \"--x\", \"fenmar://a/1?q#f\", \"fenmar://a/2\"]"},
                {log::Level::Info, std::string(kLogTarget), "navigating to deep link: https://app.fenmar.test/1?q"}}));
}

TEST_F(ProgramHandoff, ScanWantsTheExactNineBytePrefix) {
  for (const Args& args : {Args{"fd"}, Args{"fd", "FENMAR://a/1"}, Args{"fd", "Fenmar://a/1"}, Args{"fd", "fenmar:/a"},
                           Args{"fd", "fenmar:"}, Args{"fd", " fenmar://a/1"}, Args{"fd", "xfenmar://a/1"}}) {
    hand_off(args);
  }
  EXPECT_TRUE(app_.navigations().empty());
  // The program path counts too, and the prefix alone is a link (to the root page).
  hand_off({"fenmar://"});
  EXPECT_EQ(app_.navigations(), Args{"https://app.fenmar.test/"});
}

TEST_F(ProgramHandoff, ScanStopsAtTheFirstLinkEvenWhenItIsRefused) {
  hand_off({"fd", "fenmar://x:99999/a", "fenmar://x/b"});
  EXPECT_TRUE(app_.navigations().empty());
  ASSERT_EQ(log_.records().size(), 2u);
  EXPECT_EQ(log_.records()[1].message, "ignoring malformed deep link: fenmar://x:99999/a");
}

TEST_F(ProgramHandoff, FailingShowAndFocusDoNotStopTheScan) {
  app_.main()->fail("show", "no display");
  app_.main()->fail("set_focus", "no display");
  hand_off({"fd", "fenmar://x/y"});
  EXPECT_EQ(app_.navigations(), Args{"https://app.fenmar.test/y"});
}

TEST_F(ProgramHandoff, WithoutMainOnlyTheRecordIsWritten) {
  ASSERT_TRUE(app_.main()->close());
  hand_off({"fd", "fenmar://x/y"});
  EXPECT_EQ(log_.records().size(), 1u);
  EXPECT_TRUE(app_.navigations().empty());
}

}  // namespace
}  // namespace fenmar::links
