// The initialization scripts' own behaviour, run under node in a stand-in page (js/page.js).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome run_case(const std::string& name) {
  std::string command = std::string("'") + FENMAR_NODE + "' '" + FENMAR_SOURCE_DIR + "/tests/unit/bridge/js/page.js' '" +
                        FENMAR_SOURCE_DIR + "/bridge/scripts' " + name + " 2>&1";
  Outcome outcome;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return outcome;
  std::array<char, 4096> buffer{};
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) outcome.output.append(buffer.data(), got);
  outcome.status = ::pclose(pipe);
  return outcome;
}

class ScriptsInAPage : public ::testing::TestWithParam<const char*> {};

TEST_P(ScriptsInAPage, CaseHolds) {
  auto outcome = run_case(GetParam());
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

INSTANTIATE_TEST_SUITE_P(Bridge, ScriptsInAPage,
                         ::testing::Values("queuedUntilIpcExists", "postRequestAndAnswers", "fallbackToTheNativeChannel",
                                           "unknownCallbackOnlyWarns", "eventDelivery", "tamperedBuiltInsNeverSeeTheKey"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
