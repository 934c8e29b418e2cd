// The initialization scripts' own behaviour, run under node in a stand-in page (js/page.js),
// together with the event scripts the host writes into that page.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "host/core/event.h"

namespace {

using nlohmann::json;
using fenmar::host::EventTarget;
namespace core = fenmar::host::core;

// The status stays -1 when no process could be started, so a failed start cannot pass for a
// success.
struct Outcome {
  int status = -1;
  std::string output;
};

// The host's event scripts that js/page.js runs (see hostScripts() there).
std::string write_host_event_scripts() {
  json scripts = {{"listen", json::object()}, {"emit", json::object()}, {"unlisten", json::object()}};
  const EventTarget any{};
  // Two listeners on one event, with ids 3 and 4. The emit script below names both and also 99,
  // for which no listen script is written.
  scripts["listen"]["a:b"] = {core::listen_script("a:b", 3, any, 1003), core::listen_script("a:b", 4, any, 1004)};
  scripts["emit"]["a:b"] = core::emit_script("a:b", json{{"x", 1}}, {3, 99, 4});
  scripts["unlisten"]["a:b"] = core::unlisten_script("a:b", 3);
  // Names that ordinary JavaScript objects inherit: a plain lookup by event name could find the
  // inherited member instead of a listener entry.
  const char* names[] = {"__proto__", "constructor", "toString", "hasOwnProperty"};
  for (uint32_t i = 0; i < std::size(names); ++i) {
    scripts["listen"][names[i]] = {core::listen_script(names[i], 7, any, 2000 + i)};
    scripts["emit"][names[i]] = core::emit_script(names[i], json(i), {7});
    scripts["unlisten"][names[i]] = core::unlisten_script(names[i], 7);
  }
  // Emitted without a listen script, so the inherited valueOf is the one thing a careless lookup
  // could find.
  scripts["emit"]["valueOf"] = core::emit_script("valueOf", json(), {7});
  // The process id keeps test processes that run side by side from overwriting each other's file.
  std::string path = ::testing::TempDir() + "fenmar-host-event-scripts-" + std::to_string(::getpid()) + ".json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is handed out.
  std::ofstream(path) << scripts.dump();
  return path;
}

// The scripts' file lives as long as the test process and goes with it.
struct HostScriptsFile {
  std::string path = write_host_event_scripts();
  ~HostScriptsFile() { std::remove(path.c_str()); }
};

Outcome run_case(const std::string& name) {
  // Written on the first call and shared by later cases in this process; the destructor removes it
  // at normal exit.
  static const HostScriptsFile file;
  const std::string& host_scripts = file.path;
  // The paths stand in single quotes so that spaces do not split them. Error output joins the
  // normal output, so a failure shows both.
  std::string command = "FENMAR_HOST_EVENT_SCRIPTS='" + host_scripts + "' '" + FENMAR_NODE + "' '" +
                        FENMAR_SOURCE_DIR + "/tests/unit/bridge/js/page.js' '" + FENMAR_SOURCE_DIR +
                        "/bridge/scripts' " + name + " 2>&1";
  Outcome outcome;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return outcome;
  std::array<char, 4096> buffer{};
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) outcome.output.append(buffer.data(), got);
  // Waits for node to end. The loop has read to the end of the output by then, so node is not cut
  // off while writing. The result is 0 when node exits with code 0.
  outcome.status = ::pclose(pipe);
  return outcome;
}

class ScriptsInAPage : public ::testing::TestWithParam<const char*> {};

TEST_P(ScriptsInAPage, CaseHolds) {
  auto outcome = run_case(GetParam());
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// The strings are the case names handed to js/page.js. The last argument also makes them the test
// names, which must consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bridge, ScriptsInAPage,
                         ::testing::Values("queuedUntilIpcExists", "postRequestAndAnswers", "fallbackToTheNativeChannel",
                                           "unknownCallbackOnlyWarns", "eventDelivery", "registriesCannotBePoisoned",
                                           "headersAreReadOnceForBothTransports", "dotNamesAreSentAsWritten",
                                           "tamperedBuiltInsNeverSeeTheKey", "protocolAddressesPerSystem"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
