/*
 * Drives the shell facility's "open" command without starting a program. The fixture builds the
 * facility around an Opener whose two functions record the call and return a preset result; call()
 * sends an invocation to the command, and a RecordingResponder writes the answer into an Outcome.
 * The tests then compare what the caller is told with what would have been opened. The last test
 * builds the facility with its default opener and looks at its name, commands and script without
 * running the command.
 */
#include "bridge/shell/shell.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/shell/open_scope.h"

namespace fenmar::bridge::shell {
namespace {

using json = nlohmann::ordered_json;

// resolved and rejected stay empty until the matching answer arrives; settled counts both kinds,
// so a command that answers twice or not at all shows up as a number other than 1.
struct Outcome {
  std::optional<json> resolved;
  std::optional<std::string> rejected;
  int settled = 0;
};

class RecordingResponder : public host::Responder {
 public:
  explicit RecordingResponder(Outcome& outcome) : outcome_(outcome) {}
  void resolve(host::CommandValue value) override {
    ++outcome_.settled;
    // JSON is kept as it is; another kind of value becomes the marker "<bytes>", which then fails
    // the comparison with JSON null.
    if (auto* j = std::get_if<json>(&value)) outcome_.resolved = *j;
    else outcome_.resolved = json("<bytes>");
  }
  void reject(std::string message) override {
    ++outcome_.settled;
    outcome_.rejected = std::move(message);
  }

 private:
  Outcome& outcome_;
};

struct OpenCall {
  std::string program;  // empty: the default handler
  std::string address;
  bool operator==(const OpenCall&) const = default;
};

class ShellOpen : public testing::Test {
 protected:
  // What the next open request answers with.
  Result<void> next_result;
  std::vector<OpenCall> calls;

  // The lambdas copy their views into strings because a string_view does not own its text, and the
  // record is read after the command has returned. next_result is read at the time of the call, so
  // a test can change it between calls.
  host::Facility facility() {
    return shell_facility(Opener{
        .open_default =
            [this](std::string_view address) {
              calls.push_back({"", std::string(address)});
              return next_result;
            },
        .open_with =
            [this](std::string_view program, std::string_view argument) {
              calls.push_back({std::string(program), std::string(argument)});
              return next_result;
            },
    });
  }

  // outcome is a local that the responder writes to by reference, so the command has to answer
  // before it returns. A fresh Outcome per call keeps settled from adding up across calls.
  Outcome call(json args, std::optional<std::vector<uint8_t>> raw = std::nullopt) {
    Outcome outcome;
    host::Facility shell = facility();
    host::Invocation invocation;
    invocation.webview_label = "main";
    invocation.command = "open";
    invocation.args = std::move(args);
    invocation.raw = std::move(raw);
    invocation.responder = std::make_shared<RecordingResponder>(outcome);
    shell.commands.at("open")(std::move(invocation));
    return outcome;
  }
};

TEST_F(ShellOpen, RejectsBadArgumentsAndAddressesWithoutOpeningAnything) {
  const std::string scope = open_scope_rejection();
  const struct {
    json args;
    std::string rejection;
  } cases[] = {
      {json::object(), "command open missing required key path"},
      {json(nullptr), "command open missing required key path"},
      {{{"with", "firefox"}}, "command open missing required key path"},
      {{{"path", 5}}, "invalid args `path` for command `open`: invalid type: integer `5`, expected a string"},
      {{{"path", nullptr}}, "invalid args `path` for command `open`: invalid type: null, expected a string"},
      {{{"path", "https://fenmar.example"}, {"with", "bash"}},
       "invalid args `with` for command `open`: unknown program bash"},
      {{{"path", "https://fenmar.example"}, {"with", "google-chrome"}},
       "invalid args `with` for command `open`: unknown program google-chrome"},
      {{{"path", "https://fenmar.example"}, {"with", 7}},
       "invalid args `with` for command `open`: invalid type: integer `7`, expected a string"},
      // The program name is read before the address is judged.
      {{{"path", "ftp://files.example"}, {"with", "sh"}},
       "invalid args `with` for command `open`: unknown program sh"},
      {{{"path", "tel:+4912345"}}, scope},
      {{{"path", "https://a"}}, scope},
      {{{"path", "ftp://files.example/x"}}, scope},
      {{{"path", "javascript:alert(1)"}}, scope},
      {{{"path", "/home"}}, scope},
      {{{"path", "HTTPS://fenmar.example"}}, scope},
      // A named program does not widen what may be opened.
      {{{"path", "file:///etc/passwd"}, {"with", "firefox"}}, scope},
  };
  for (const auto& c : cases) {
    calls.clear();
    Outcome outcome = call(c.args);
    EXPECT_EQ(outcome.settled, 1) << c.args;
    // rejected is an optional: if the command resolved instead, it is empty, differs from the text
    // and the check fails.
    EXPECT_EQ(outcome.rejected, c.rejection) << c.args;
    EXPECT_TRUE(calls.empty()) << c.args;
  }
}

TEST_F(ShellOpen, BinaryPayloadIsRejected) {
  Outcome outcome = call(json(nullptr), std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(outcome.rejected,
            "command open expected a value for key path but the IPC call used a bytes payload");
  EXPECT_TRUE(calls.empty());
}

TEST_F(ShellOpen, HandsTheAddressToTheDefaultHandlerOrTheNamedProgram) {
  // The space, "$(id)", "&", the backticks and "#" must reach the opener unchanged and as one
  // argument; a shell would have interpreted them.
  const std::string address = "https://fenmar.example/a b?q=$(id)&x=`y`#f";
  const struct {
    json args;
    OpenCall expected;
  } cases[] = {
      {{{"path", address}}, {"", address}},
      {{{"path", address}, {"with", nullptr}}, {"", address}},
      {{{"path", "mailto:someone@fenmar.example"}}, {"", "mailto:someone@fenmar.example"}},
      {{{"path", "tel:0301234"}}, {"", "tel:0301234"}},
      {{{"path", address}, {"with", "Firefox"}}, {"firefox", address}},
      {{{"path", address}, {"with", "Google Chrome"}}, {"google-chrome", address}},
      {{{"path", address}, {"with", "CHROME"}}, {"google-chrome", address}},
      {{{"path", address}, {"with", "xdg-open"}}, {"xdg-open", address}},
      // Unknown extra arguments are ignored, as for every command.
      {{{"path", address}, {"other", 1}}, {"", address}},
  };
  for (const auto& c : cases) {
    // The rows share one fixture, so without this the second row would be compared with two
    // recorded calls.
    calls.clear();
    Outcome outcome = call(c.args);
    EXPECT_EQ(outcome.settled, 1) << c.args;
    // This is JSON null inside the optional, a success without a result; an empty optional would
    // mean that resolve was not called.
    EXPECT_EQ(outcome.resolved, json(nullptr)) << c.args;
    EXPECT_EQ(outcome.rejected, std::nullopt) << c.args;
    EXPECT_EQ(calls, std::vector<OpenCall>{c.expected}) << c.args;
  }
}

TEST_F(ShellOpen, OpenerFailuresCarryTheSystemText) {
  // Both addresses in this test pass the scope check, so the opener is reached and its error text
  // comes back behind a fixed prefix.
  next_result = fail("Failed to find default application for content type ‘x-scheme-handler/tel’");
  Outcome outcome = call({{"path", "tel:0301234"}});
  EXPECT_EQ(outcome.rejected,
            "Scoped shell IO error: Failed to find default application for content type "
            "‘x-scheme-handler/tel’");

  next_result = fail("Failed to execute child process “firefox” (No such file or directory)");
  outcome = call({{"path", "https://fenmar.example"}, {"with", "firefox"}});
  EXPECT_EQ(outcome.rejected,
            "Scoped shell IO error: Failed to execute child process “firefox” (No such file or directory)");
  EXPECT_EQ(outcome.settled, 1);
}

TEST(ShellFacility, IsNamedShellWithOneCommandAndTheInterceptor) {
  const host::Facility facility = shell_facility();
  EXPECT_EQ(facility.name, "shell");
  ASSERT_EQ(facility.commands.size(), 1u);
  EXPECT_TRUE(facility.commands.contains("open"));
  ASSERT_EQ(facility.scripts.size(), 1u);
  EXPECT_EQ(facility.scripts[0], link_interceptor_script());
  // The embedded interceptor is the real script, not an empty lookup miss.
  EXPECT_NE(facility.scripts[0].find("'plugin:shell|open'"), std::string::npos);
}

}  // namespace
}  // namespace fenmar::bridge::shell
