/*
 * Takes calls through the dispatcher from arrival to answer: a native message or a POST is checked
 * for its key, read, held against the grants and handed to a command, and the outcome returns as a
 * script or a response. The fixture adds a "test" facility whose commands echo, fail, keep their
 * responder or stay silent, and which note what they saw in shared fields. Both `send` helpers run
 * the main loop after handing a call in; tests about timing go to the dispatcher directly. The
 * command and callback ids together mark a repeated call, so separate calls in one test need
 * different ids or commands.
 */
#include "bridge/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "host/builder.h"
#include "host/testing/memory_backend.h"

namespace fenmar::bridge {
namespace {

using host::CommandValue;
using host::testing::MemoryBackend;
using host::testing::MemoryWindow;
using json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::array<uint8_t, 16> kBytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B,
                                            0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
// The text form of the key made from kBytes, which messages have to carry; the two must be changed
// together.
constexpr std::string_view kKey = "HelloWorldHelloWorld";
// Scheme and host match the LocalOrigin the fixture gives the dispatcher, which makes this page
// local; the page below matches neither.
constexpr std::string_view kLocalPage = "app://localhost/index.html";
constexpr std::string_view kRemotePage = "https://app.fenmar.example/";

// Allows a command to local pages in the window "main" only. The tests with a remote page and with
// a second window each break one of these two conditions.
config::Grant local_main() {
  return {.context = {.kind = config::ExecutionContext::Kind::local, .url_pattern = {}},
          .windows = {"main"},
          .webviews = {},
          .scope = std::nullopt};
}

// The core facilities and a "test" facility whose commands tests steer, on the in-memory
// backend, with a dispatcher that knows the key above.
struct DispatcherTest : ::testing::Test {
  void SetUp() override {
    host::Facility test;
    test.name = "test";
    // The name is noted before the answer is given, so `calls` counts runs and not answers.
    // Without a "value" the answer is null.
    test.commands.emplace("echo", [this](host::Invocation invocation) {
      calls.push_back(invocation.command);
      invocation.responder->resolve(invocation.args.contains("value") ? json(invocation.args["value"]) : json());
    });
    // The fill byte 0x2a is 42, so a size of 3 shows up in the page's script as [42,42,42].
    test.commands.emplace("bytes", [this](host::Invocation invocation) {
      calls.push_back(invocation.command);
      invocation.responder->resolve(std::vector<uint8_t>(invocation.args.value("size", 0), 0x2a));
    });
    test.commands.emplace("fail", [](host::Invocation invocation) { invocation.responder->reject("it failed"); });
    // Keeps the responder, so the call stays open until a test settles it, at a time and on a
    // thread of its choosing.
    test.commands.emplace("later", [this](host::Invocation invocation) {
      held.push_back(invocation.responder);
    });
    // Keeps the channel along with the responder, so both outlive the handler. The channel ends
    // when `kept` lets go of it.
    test.commands.emplace("keep", [this](host::Invocation invocation) {
      auto channel = invocation.channel(invocation.args["onEvent"]);
      if (!channel) return invocation.responder->reject(channel.error().message);
      kept.push_back(*channel);
      held.push_back(invocation.responder);
    });
    // Takes the invocation by value and drops it unanswered, and the handler's hold on the
    // responder goes with it.
    test.commands.emplace("silent", [](host::Invocation) {});
    // Leaves by exception without touching the responder; the text has to come back to the page as
    // the rejection.
    test.commands.emplace("throws", [](host::Invocation) { throw std::runtime_error("defect"); });
    test.commands.emplace("raw", [this](host::Invocation invocation) {
      raw_seen = invocation.raw;
      headers_seen = invocation.headers;
      invocation.responder->resolve(json());
    });
    test.commands.emplace("stream", [](host::Invocation invocation) {
      auto channel = invocation.channel(invocation.args["onEvent"]);
      if (!channel) return invocation.responder->reject(channel.error().message);
      (*channel)->send(json("first"));
      invocation.responder->resolve(json());
    });

    config::Context context;
    context.config.identifier = "com.example.test";
    context.config.local_content_scheme = "app";
    config::WindowConfig main;
    main.label = "main";
    main.url = std::string(kRemotePage);
    context.config.windows = {main};
    auto owned = std::make_unique<MemoryBackend>();
    backend = owned.get();
    host::Builder builder;
    // The facility has to be added before build, which consumes the builder.
    builder.facility(std::move(test));
    auto built = std::move(builder).build(std::move(owned), std::move(context), {});
    ASSERT_TRUE(built) << built.error().message;
    app = *built;
    ASSERT_TRUE(app->create_window(main));
    window = backend->window("main");
    // The configured page is the remote one, whose calls would be refused, so the window is moved
    // to the local page before any test starts.
    ASSERT_TRUE(window->navigate(kLocalPage));

    for (const auto& [command, grants] : config::compiled_grants().allow) grants_.allow[command] = grants;
    // "missing" is granted but has no handler. That lets a test tell a command that does not exist
    // from one that is not allowed.
    for (const char* command : {"plugin:test|echo", "plugin:test|bytes", "plugin:test|fail", "plugin:test|later",
                                "plugin:test|keep", "plugin:test|silent", "plugin:test|throws", "plugin:test|raw",
                                "plugin:test|stream", "plugin:test|missing"})
      grants_.allow[command] = {local_main()};
    dispatcher = std::make_unique<Dispatcher>(
        app, *InvokeKey::from_bytes(kBytes), grants_,
        config::LocalOrigin{.scheme = "app", .host = "localhost", .custom_schemes = {"app", "ipc"}});
  }

  // The default ids 1 and 2 are the ones `post` puts in its headers. A default message and a
  // default POST of the same command therefore count as one call arriving twice.
  static std::string message(std::string_view cmd, json payload = json::object(), uint32_t callback = 1,
                             uint32_t error = 2, std::string_view key = kKey, json headers = json::object()) {
    return json{{"cmd", cmd},
                {"callback", callback},
                {"error", error},
                {"payload", std::move(payload)},
                {"options", {{"headers", std::move(headers)}, {"customProtocolIpcBlocked", true}}},
                {"__FENMAR_INVOKE_KEY__", key}}
        .dump();
  }

  // Sends a native message and runs the main loop; returns the scripts the page was given.
  std::vector<std::string> send(std::string text) {
    window->clear_operations();
    // Counted after the clearing, so that the slice returned below starts at the first script this
    // message causes.
    size_t before = window->scripts().size();
    dispatcher->on_message(window, text);
    // Answers given on another thread wait for the main loop, so they would be missing from the
    // result without this.
    backend->run_pending();
    auto scripts = window->scripts();
    return {scripts.begin() + static_cast<long>(before), scripts.end()};
  }

  host::SchemeRequest post(std::string_view cmd, std::string body = "{}", std::string_view key = kKey,
                           std::string_view origin = "app://localhost") {
    // Content-Type has to stay first, because the test of binary payloads replaces it by position.
    host::HeaderList headers = {{"Content-Type", "application/json"},
                                {"Fenmar-Callback", "1"},
                                {"Fenmar-Error", "2"},
                                {"Fenmar-Invoke-Key", std::string(key)},
                                {"Origin", std::string(origin)}};
    std::string uri = "ipc://localhost/";
    // Escapes the two separators of a command name: "plugin:test|echo" becomes
    // "plugin%3Atest%7Cecho". Other characters go in as they are.
    for (char c : cmd) uri += c == ':' ? std::string("%3A") : c == '|' ? std::string("%7C") : std::string(1, c);
    return {"POST", uri, headers, {body.begin(), body.end()}};
  }

  // Sends a POST and runs the main loop; the response, if one came.
  std::optional<host::SchemeResponse> send(host::SchemeRequest request) {
    // The callback writes to this local variable, so the helper suits calls that settle by the
    // time the loop has run. A POST that is to stay open is given to the dispatcher directly, with
    // a variable that lives long enough.
    std::optional<host::SchemeResponse> answer;
    dispatcher->on_scheme_request(window, std::move(request), [&](host::SchemeResponse r) { answer = std::move(r); });
    backend->run_pending();
    return answer;
  }

  static std::string body(const host::SchemeResponse& response) {
    return {response.body.begin(), response.body.end()};
  }
  static std::optional<std::string> header(const host::SchemeResponse& response, std::string_view name) {
    auto value = find_header(response.headers, name);
    // Absent gives nullopt, so a missing header is not mistaken for one with an empty value.
    return value ? std::optional<std::string>(*value) : std::nullopt;
  }

  MemoryBackend* backend = nullptr;
  std::shared_ptr<host::App> app;
  std::shared_ptr<MemoryWindow> window;
  config::GrantTables grants_;
  // Members are destroyed in reverse order: the kept channels and responders go first, then the
  // dispatcher, then the window and the app.
  std::unique_ptr<Dispatcher> dispatcher;
  // Filled by "echo" and "bytes" only, so an empty list says nothing about the other commands.
  std::vector<std::string> calls;
  std::vector<std::shared_ptr<host::Responder>> held;
  std::vector<std::shared_ptr<host::Channel>> kept;
  std::optional<std::vector<uint8_t>> raw_seen;
  std::map<std::string, std::string> headers_seen;
};

// The value goes in as script text, not as data, so a string has to arrive already quoted:
// run_callback(11, "\"it failed\"").
std::string run_callback(uint32_t id, std::string_view value) {
  return "window.__FENMAR_BRIDGE__.runCallback(" + std::to_string(id) + ", " + std::string(value) + ")";
}

TEST_F(DispatcherTest, AWrongKeyIsNeverAnsweredAndRunsNothing) {
  // Near misses: a changed last character and a trailing space must fail like any other wrong key,
  // so the comparison neither stops early nor trims.
  for (std::string_view key : {std::string_view("HelloWorldHelloWorlX"), std::string_view(""),
                               std::string_view("HelloWorldHelloWorld ")}) {
    EXPECT_THAT(send(message("plugin:test|echo", json::object(), 1, 2, key)), IsEmpty()) << key;
    // With the right key a faulty message is reported to the page; with a wrong one it is not, so
    // the key is judged before anything else is said.
    EXPECT_THAT(send(message("not even a command", json::object(), 1, 2, key)), IsEmpty());
    // Unreadable apart from the key: still no word to the page.
    EXPECT_THAT(send(json{{"__FENMAR_INVOKE_KEY__", key}}.dump()), IsEmpty());
  }
  auto answer = send(post("plugin:test|echo", "{}", "wrong"));
  ASSERT_TRUE(answer);
  // A request has to be answered somehow, unlike a native message, so the refusal is a bare
  // status. Without CORS headers a page of another origin cannot read even that.
  EXPECT_EQ(answer->status, 403);
  EXPECT_THAT(answer->headers, IsEmpty()) << "nothing the page could read";
  EXPECT_THAT(answer->body, IsEmpty());
  EXPECT_THAT(calls, IsEmpty());
}

TEST_F(DispatcherTest, UnreadableNativeMessagesAreReportedInThePageConsole) {
  // Without both callback ids there is no function in the page to call, which leaves the console
  // as the place to report. The cases below have the right key but lack a usable `callback` or
  // `error`.
  EXPECT_THAT(send("{oops"), ElementsAre("console.error(\"invalid IPC message: not valid JSON\");"));
  EXPECT_THAT(send(json{{"__FENMAR_INVOKE_KEY__", kKey}, {"cmd", "plugin:test|echo"}, {"error", 2}}.dump()),
              ElementsAre("console.error(\"invalid IPC message: missing field `callback`\");"));
  EXPECT_THAT(send(json{{"__FENMAR_INVOKE_KEY__", kKey}, {"cmd", "plugin:test|echo"}, {"callback", 1}, {"error", -2}}.dump()),
              ElementsAre("console.error(\"invalid IPC message: field `error` must be an unsigned 32-bit number\");"));
  EXPECT_THAT(calls, IsEmpty());
}

// A message with the right key and both callback ids can be answered, so whatever the host
// refuses in it reaches the page as the call's rejection.
TEST_F(DispatcherTest, RefusedNativeMessagesWithCallbackIdsAreRejected) {
  struct Case {
    json record;
    const char* text;
  };
  const json base = {{"__FENMAR_INVOKE_KEY__", kKey}, {"cmd", "plugin:test|echo"}, {"callback", 10}, {"error", 11}};
  // update replaces whole top-level fields, so each case keeps the ids 10 and 11 unless it names
  // them.
  auto with = [&](json changes) {
    json record = base;
    record.update(changes);
    return record;
  };
  // Built separately because update can add or replace a field but not remove one.
  json no_cmd = base;
  no_cmd.erase("cmd");
  const Case cases[] = {
      {with({{"options", {{"headers", {{"X-Count", 5}}}}}}), "invalid IPC message: header `X-Count` must be a string"},
      {with({{"options", {{"headers", "X-Count: 5"}}}}), "invalid IPC message: field `options.headers` must be an object"},
      {with({{"options", 5}}), "invalid IPC message: field `options` must be an object"},
      {with({{"payload", {1, 2, 300}}}), "invalid IPC message: a binary payload must hold byte values (0 to 255)"},
      {with({{"cmd", 5}}), "invalid IPC message: field `cmd` must be a string"},
      {no_cmd, "invalid IPC message: missing field `cmd`"},
  };
  // Every refusal goes to id 11, the error callback. Several cases share the command and both ids,
  // yet each gets its own text, so a refused message is not remembered as a call that a later one
  // could repeat.
  for (const auto& c : cases)
    EXPECT_THAT(send(c.record.dump()), ElementsAre(run_callback(11, json(c.text).dump()))) << c.record;
  EXPECT_THAT(calls, IsEmpty());
}

// The transport sends a call again over the native channel when its POST failed, even when
// the POST had reached the host: the command runs once, and every arrival gets its answer.
TEST_F(DispatcherTest, ACallThatArrivesTwiceRunsOnce) {
  // Still running when it comes again: both arrivals are answered when it settles.
  std::optional<host::SchemeResponse> posted;
  // Handed in without running the loop, so the command is still open when its second arrival comes
  // in below.
  dispatcher->on_scheme_request(window, post("plugin:test|later", "{}"), [&](host::SchemeResponse r) { posted = r; });
  EXPECT_THAT(send(message("plugin:test|later")), IsEmpty());
  ASSERT_EQ(held.size(), 1u) << "the second arrival must not run the command";
  size_t before = window->scripts().size();
  // One answer settles both arrivals: the POST gets it as its body, the native message as a call
  // of callback 1.
  held[0]->resolve(json("done"));
  backend->run_pending();
  ASSERT_TRUE(posted);
  EXPECT_EQ(body(*posted), "\"done\"");
  auto scripts = window->scripts();
  EXPECT_THAT(std::vector<std::string>(scripts.begin() + static_cast<long>(before), scripts.end()),
              ElementsAre(run_callback(1, "\"done\"")));

  // Settled before it comes again: answered at once with the same outcome, ok or error.
  ASSERT_TRUE(send(post("plugin:test|echo", R"({"value":{"n":1}})")));
  // (callback 1 and error 2, as the POST above; the same ids with another command are another call)
  EXPECT_THAT(send(message("plugin:test|echo", {{"value", {{"n", 2}}}})), ElementsAre(run_callback(1, "{\"n\":1}")));
  // The repeat asked for n 2 and was given n 1: the payload plays no part in recognising a repeat,
  // and the first outcome is handed out again.
  EXPECT_THAT(calls, ElementsAre("echo"));
  ASSERT_TRUE(send(post("plugin:test|fail")));
  EXPECT_THAT(send(message("plugin:test|fail")), ElementsAre(run_callback(2, "\"it failed\"")));
  // A third arrival, by POST this time: the kept outcome serves either way of calling, and an
  // error comes back as bare text here.
  auto again = send(post("plugin:test|fail"));
  ASSERT_TRUE(again);
  EXPECT_EQ(body(*again), "it failed");

  // The same ids in another command are another call.
  EXPECT_THAT(send(message("plugin:test|bytes", {{"size", 1}})), ElementsAre(run_callback(1, "new Uint8Array([42]).buffer")));
  EXPECT_THAT(calls, ElementsAre("echo", "bytes"));
}

TEST_F(DispatcherTest, RecentCallsAreBoundedAndForgottenWithTheirWindow) {
  // An answer too large to keep: a late second arrival is told so instead of running again.
  ASSERT_TRUE(send(post("plugin:test|bytes", R"({"size":70000})")));
  EXPECT_THAT(send(message("plugin:test|bytes", {{"size", 70000}})),
              ElementsAre(run_callback(2, "\"command plugin:test|bytes has already run; its answer is no longer available\"")));
  // One entry for two arrivals. Running again could repeat the command's effects, so the repeat is
  // rejected through error id 2 instead.
  EXPECT_THAT(calls, ElementsAre("bytes"));

  // Only the latest calls are remembered.
  for (uint32_t id = 100; id < 100 + RecentCalls::kPerWebView; ++id) send(message("plugin:test|echo", json::object(), id, id));
  // The loop above sent exactly as many calls as are kept, each with ids of its own, which pushes
  // out the "bytes" call made before them.
  EXPECT_EQ(dispatcher->recent_calls().size("main"), RecentCalls::kPerWebView);
  calls.clear();
  // The same command and ids as the very first call. It runs now only because that call is no
  // longer remembered.
  send(message("plugin:test|bytes", {{"size", 1}}));
  EXPECT_THAT(calls, ElementsAre("bytes")) << "the oldest call was forgotten";
  // The ids sent run from 100 to 99 + kPerWebView, so 163 is among the latest only while the limit
  // is at least 64. A smaller limit needs another id here.
  send(message("plugin:test|echo", json::object(), 163, 163));
  EXPECT_THAT(calls, ElementsAre("bytes")) << "a recent one was not";

  // A window that is gone takes its calls with it.
  ASSERT_TRUE(window->close());
  // The loop is run before the count is read, so that work the closing left pending is done by
  // then.
  backend->run_pending();
  EXPECT_EQ(dispatcher->recent_calls().size("main"), 0u);
}

TEST_F(DispatcherTest, RemotePagesAreRefusedAndBareNamesNotFound) {
  // The window and the key are the right ones from here on; what gets the commands refused is the
  // page.
  ASSERT_TRUE(window->navigate(kRemotePage));
  for (const char* cmd : {"plugin:event|listen", "plugin:shell|open", "plugin:updater|check",
                          "plugin:deep-link|get_current", "plugin:test|echo"})
    EXPECT_THAT(send(message(cmd)), ElementsAre(run_callback(2, "\"Command " + std::string(cmd) + " not allowed by ACL\"")));
  // A name without a facility is "not found" even for a remote page, where a facility's command is
  // "not allowed by ACL".
  EXPECT_THAT(send(message("greet", json::object(), 5, 6)), ElementsAre(run_callback(6, "\"Command greet not found\"")));
  // Names that look like folders are names too.
  EXPECT_THAT(send(message(".", json::object(), 7, 8)), ElementsAre(run_callback(8, "\"Command . not found\"")));
  EXPECT_THAT(send(message("..", json::object(), 7, 8)), ElementsAre(run_callback(8, "\"Command .. not found\"")));
  EXPECT_THAT(calls, IsEmpty());

  // The POST path judges by the Origin header, not by the page the web view shows.
  ASSERT_TRUE(window->navigate(kLocalPage));
  // The opposite of the cases above: the window shows the local page while the header names a
  // remote origin, and the header decides.
  auto answer = send(post("plugin:test|echo", "{}", kKey, "https://app.fenmar.example"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(header(*answer, "Fenmar-Response"), "error");
  EXPECT_EQ(body(*answer), "Command plugin:test|echo not allowed by ACL");
  EXPECT_THAT(calls, IsEmpty());
}

// A native message is judged by the document that sent it: one that arrives after the window
// has moved on to another page keeps its sender's rights, never the new page's.
TEST_F(DispatcherTest, NativeMessagesAreJudgedByTheirSender) {
  struct Case {
    std::string_view shown;   // the window's page when the message is read
    std::string_view sender;  // the document that posted it
    uint32_t callback;
    std::string expected;
  };
  // The error id is the callback plus one. In the first case a remote sender is refused through id
  // 2 although the local page is showing; in the second a local sender gets its 7 through id 3
  // although the remote page is. Different ids keep the second from counting as a repeat of the
  // first.
  const Case cases[] = {
      {kLocalPage, kRemotePage, 1, run_callback(2, "\"Command plugin:test|echo not allowed by ACL\"")},
      {kRemotePage, kLocalPage, 3, run_callback(3, "7")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(window->navigate(c.shown));
    window->clear_operations();
    size_t before = window->scripts().size();
    // The third argument names the document that sent the message. Tests that leave it out are
    // judged by the page the window shows.
    dispatcher->on_message(window, message("plugin:test|echo", {{"value", 7}}, c.callback, c.callback + 1), c.sender);
    backend->run_pending();
    auto scripts = window->scripts();
    EXPECT_THAT(std::vector<std::string>(scripts.begin() + static_cast<long>(before), scripts.end()),
                ElementsAre(c.expected))
        << c.sender;
  }
}

TEST_F(DispatcherTest, OtherWindowsAreRefused) {
  config::WindowConfig second;
  second.label = "second";
  ASSERT_TRUE(app->create_window(second));
  auto other = backend->window("second");
  // The second window shows the same local page as "main", so its label is the only thing that can
  // get it refused.
  ASSERT_TRUE(other->navigate(kLocalPage));
  // `send` always speaks for the main window, so this message goes to the dispatcher directly.
  dispatcher->on_message(other, message("plugin:test|echo"));
  backend->run_pending();
  EXPECT_THAT(other->scripts(), ElementsAre(run_callback(2, "\"Command plugin:test|echo not allowed by ACL\"")));
}

TEST_F(DispatcherTest, ScalarResultsAndErrorsGoStraightToTheCallbacks) {
  // The ids change from one "echo" to the next; with the same pair the second would be answered
  // with the first one's result.
  EXPECT_THAT(send(message("plugin:test|echo", {{"value", 5}}, 10, 11)), ElementsAre(run_callback(10, "5")));
  EXPECT_THAT(send(message("plugin:test|echo", {{"value", "s"}}, 12, 13)), ElementsAre(run_callback(12, "\"s\"")));
  EXPECT_THAT(send(message("plugin:test|echo", json::object(), 14, 15)), ElementsAre(run_callback(14, "null")));
  EXPECT_THAT(send(message("plugin:test|fail", json::object(), 10, 11)), ElementsAre(run_callback(11, "\"it failed\"")));
  // The exception's own text becomes the rejection, so a throwing handler neither ends the loop
  // nor leaves its call open.
  EXPECT_THAT(send(message("plugin:test|throws", json::object(), 10, 11)), ElementsAre(run_callback(11, "\"defect\"")));
  // This command is granted, so the refusal is about the missing handler and not about permission.
  EXPECT_THAT(send(message("plugin:test|missing", json::object(), 10, 11)),
              ElementsAre(run_callback(11, "\"Command plugin:test|missing not found\"")));
}

TEST_F(DispatcherTest, StructuredResultsOverTheNativeChannelAreFetchedWhenLarge) {
  // Small objects and bytes: inline, bare.
  EXPECT_THAT(send(message("plugin:test|echo", {{"value", {{"a", 1}}}}, 10, 11)),
              ElementsAre(run_callback(10, "{\"a\":1}")));
  EXPECT_THAT(send(message("plugin:test|bytes", {{"size", 3}}, 10, 11)),
              ElementsAre(run_callback(10, "new Uint8Array([42,42,42]).buffer")));
  // Large bytes: a fetch script, and the fetch is answered inline however large.
  auto scripts = send(message("plugin:test|bytes", {{"size", 2048}}, 12, 13));
  // Instead of 2048 numbers the page gets one script that fetches them.
  ASSERT_EQ(scripts.size(), 1u);
  // The waiting data goes by the callback id of its call, 12. The script names that id in the
  // header and passes what it receives to the same callback.
  EXPECT_NE(scripts[0].find("'Fenmar-Channel-Id': '12'"), std::string::npos) << scripts[0];
  EXPECT_NE(scripts[0].find(run_callback(12, "message")), std::string::npos) << scripts[0];
  // The fetch is a call with ids of its own, 20 and 21; only the header says which data it wants.
  // Its answer is inline even at 2048 bytes, since another detour would never end.
  auto fetched = send(message("plugin:__fenmar_channel__|fetch", json::object(), 20, 21, kKey, {{"Fenmar-Channel-Id", "12"}}));
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_TRUE(fetched[0].starts_with("window.__FENMAR_BRIDGE__.runCallback(20, new Uint8Array([42,42,")) << fetched[0].substr(0, 80);
  // Fetching removes the entry, so data can be collected once and the next attempt finds nothing.
  EXPECT_EQ(dispatcher->channels()->size(), 0u);
  // Nothing left to fetch.
  EXPECT_THAT(send(message("plugin:__fenmar_channel__|fetch", json::object(), 22, 23, kKey, {{"Fenmar-Channel-Id", "12"}})),
              ElementsAre(run_callback(23, "\"data not found\"")));
  EXPECT_THAT(send(message("plugin:__fenmar_channel__|fetch", json::object(), 24, 25)),
              ElementsAre(run_callback(25, "\"missing channel id header\"")));
  EXPECT_THAT(send(message("plugin:__fenmar_channel__|fetch", json::object(), 26, 27, kKey, {{"Fenmar-Channel-Id", "x"}})),
              ElementsAre(run_callback(27, "\"data not found\"")));
}

TEST_F(DispatcherTest, ChannelFetchWorksFromRemotePagesToo) {
  ASSERT_TRUE(window->navigate(kRemotePage));
  // Queued by hand under the window's label and the id 5, so no granted command is needed to fill
  // the queue from a remote page. The header is written in lower case below, which must match all
  // the same.
  dispatcher->channels()->push("main", 0, 5, json("queued"), "fetch");
  EXPECT_THAT(send(message("plugin:__fenmar_channel__|fetch", json::object(), 20, 21, kKey, {{"fenmar-channel-id", "5"}})),
              ElementsAre(run_callback(20, "\"queued\"")));
}

TEST_F(DispatcherTest, AsynchronousAnswersArriveOnTheMainLoopByCallbackId) {
  EXPECT_THAT(send(message("plugin:test|later", json::object(), 30, 31)), IsEmpty());
  EXPECT_THAT(send(message("plugin:test|later", json::object(), 40, 41)), IsEmpty());
  ASSERT_EQ(held.size(), 2u);
  // The later call is settled first, and the scripts follow the order of settling: callback 40,
  // then error id 31. The third answer comes too late, because the first outcome of a call is
  // final.
  std::thread worker([&] {
    held[1]->resolve(json("second"));
    held[0]->reject("first failed");
    held[0]->resolve(json("ignored: already settled"));
  });
  // Joined before looking, so an empty list below means the answers are waiting and not that the
  // thread was slow.
  worker.join();
  EXPECT_THAT(window->scripts(), IsEmpty()) << "answers wait for the main loop";
  backend->run_pending();
  EXPECT_THAT(window->scripts(), ElementsAre(run_callback(40, "\"second\""), run_callback(31, "\"first failed\"")));
}

TEST_F(DispatcherTest, AnswersGivenOnTheMainLoopGoOutWithoutWaitingForIt) {
  auto since = [this](size_t before) {
    auto scripts = window->scripts();
    return std::vector<std::string>(scripts.begin() + static_cast<long>(before), scripts.end());
  };
  size_t before = window->scripts().size();
  // The loop is deliberately not run here; `send` would run it and hide whether the answer had
  // waited.
  dispatcher->on_message(window, message("plugin:test|echo", {{"value", 7}}, 60, 61));
  EXPECT_THAT(since(before), ElementsAre(run_callback(60, "7"))) << "answered before the loop ran";

  ASSERT_THAT(send(message("plugin:test|later", json::object(), 70, 71)), IsEmpty());
  ASSERT_EQ(held.size(), 1u);
  // Counted afresh, because `send` clears the window's operations and the earlier count may no
  // longer fit.
  before = window->scripts().size();
  held[0]->resolve(json("now"));
  EXPECT_THAT(since(before), ElementsAre(run_callback(70, "\"now\"")));
}

TEST_F(DispatcherTest, CallsOfAPageLostWithItsWebProcessGetNoAnswerInTheNextPage) {
  // Still running when the page goes: two calls, one with a channel, and a large result
  // waiting to be fetched.
  ASSERT_THAT(send(message("plugin:test|later", json::object(), 30, 31)), IsEmpty());
  ASSERT_THAT(send(message("plugin:test|later", json::object(), 32, 33)), IsEmpty());
  ASSERT_THAT(send(message("plugin:test|keep", {{"onEvent", "__CHANNEL__:50"}}, 34, 35)), IsEmpty());
  // The one script is the fetch instruction. The page never acts on it, so the data stays queued,
  // as the next line checks.
  ASSERT_EQ(send(message("plugin:test|bytes", {{"size", 2048}}, 12, 13)).size(), 1u);
  ASSERT_EQ(dispatcher->channels()->size(), 1u);
  // Two calls of "later" and one of "keep", in that order; the indexes below rely on it.
  ASSERT_EQ(held.size(), 3u);
  ASSERT_EQ(kept.size(), 1u);

  window->lose_page();
  const size_t before = window->scripts().size();
  // The lost page's calls are settled in different ways: from another thread, with bytes on the
  // main loop, and by rejection. None of them may reach the window.
  std::thread worker([&] { held[0]->resolve(json("late")); });
  worker.join();
  held[1]->resolve(std::vector<uint8_t>(4096, 1));  // would be queued for a fetch
  held[2]->reject("late");
  EXPECT_FALSE(kept[0]->send(json("late"))) << "the channel's page is gone";
  kept.clear();  // the channel's end record
  held.clear();
  // Gives the answer from the other thread its chance to come out; without this the empty list
  // would prove nothing about it.
  backend->run_pending();
  auto scripts = window->scripts();
  EXPECT_THAT(std::vector<std::string>(scripts.begin() + static_cast<long>(before), scripts.end()), IsEmpty());

  // The next page is answered as usual; what the lost one left to fetch is not its to take, and
  // is forgotten then.
  EXPECT_THAT(send(message("plugin:__fenmar_channel__|fetch", json::object(), 20, 21, kKey, {{"Fenmar-Channel-Id", "12"}})),
              ElementsAre(run_callback(21, "\"data not found\"")));
  // The failed fetch from the new page is also what cleared the lost page's entry.
  EXPECT_EQ(dispatcher->channels()->size(), 0u);
  EXPECT_THAT(send(message("plugin:test|echo", {{"value", 5}}, 10, 11)), ElementsAre(run_callback(10, "5")));
  ASSERT_THAT(send(message("plugin:test|later", json::object(), 40, 41)), IsEmpty());
  // The list was emptied above, so index 0 is now the call with ids 30 + 10 and 41, made by the
  // new page.
  held[0]->resolve(json("in time"));
  backend->run_pending();
  EXPECT_EQ(window->scripts().back(), run_callback(40, "\"in time\""));
}

TEST_F(DispatcherTest, ACommandThatNeverAnswersStillSettlesTheCall) {
  // Error id 51 is used, not 50: without this rejection the page would wait for the call forever.
  EXPECT_THAT(send(message("plugin:test|silent", json::object(), 50, 51)),
              ElementsAre(run_callback(51, "\"command plugin:test|silent ended without an answer\"")));
}

TEST_F(DispatcherTest, PostAnswersCarryTheOutcomeAndCors) {
  auto ok = send(post("plugin:test|echo", R"({"value":{"a":[1]}})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->mime_type, "application/json");
  EXPECT_EQ(body(*ok), R"({"a":[1]})");
  EXPECT_EQ(header(*ok, "Fenmar-Response"), "ok");
  EXPECT_EQ(header(*ok, "Access-Control-Allow-Origin"), "*");
  // Script on another origin can read a header like this only when it is exposed, and this header
  // is what tells "ok" from "error".
  EXPECT_EQ(header(*ok, "Access-Control-Expose-Headers"), "Fenmar-Response");

  auto bytes = send(post("plugin:test|bytes", R"({"size":2000})"));
  ASSERT_TRUE(bytes);
  // Bytes travel as the response body itself, so 2000 of them need neither a list of numbers nor a
  // fetch.
  EXPECT_EQ(bytes->mime_type, "application/octet-stream");
  EXPECT_EQ(bytes->body.size(), 2000u);

  auto failed = send(post("plugin:test|fail"));
  ASSERT_TRUE(failed);
  // The error is plain text here, while the native channel passes the same words as a quoted
  // string.
  EXPECT_EQ(failed->mime_type, "text/plain");
  EXPECT_EQ(body(*failed), "it failed");
  EXPECT_EQ(header(*failed, "Fenmar-Response"), "error");
  EXPECT_EQ(header(*failed, "Access-Control-Allow-Origin"), "*");
}

TEST_F(DispatcherTest, PostRequestsThatAreNotCalls) {
  auto request = post("plugin:test|echo");
  // Taking the key away altogether is not the same as sending a wrong one: this answer has a text
  // and headers the page can read.
  std::erase_if(request.headers, [](const auto& h) { return h.first == "Fenmar-Invoke-Key"; });
  auto missing = send(request);
  ASSERT_TRUE(missing);
  EXPECT_EQ(body(*missing), "missing Fenmar-Invoke-Key header");
  EXPECT_EQ(header(*missing, "Fenmar-Response"), "error");
  EXPECT_EQ(header(*missing, "Access-Control-Expose-Headers"), "Fenmar-Response");

  // Method names are case-sensitive, so "post" is turned away like GET.
  for (const char* method : {"GET", "PUT", "DELETE", "post"}) {
    auto other = post("plugin:test|echo");
    other.method = method;
    auto answer = send(other);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 405);
    EXPECT_EQ(body(*answer), "only POST and OPTIONS are allowed");
    EXPECT_EQ(header(*answer, "Access-Control-Allow-Origin"), "*");
  }
  auto preflight = post("plugin:test|echo");
  preflight.method = "OPTIONS";
  // A browser's preflight carries no invoke key, so the request must be answered without one, and
  // without running the command.
  preflight.headers.clear();
  auto answer = send(preflight);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(header(*answer, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(*answer, "Access-Control-Allow-Methods"), "POST, OPTIONS");
  EXPECT_THAT(calls, IsEmpty());
}

TEST_F(DispatcherTest, BinaryPayloadsAndHeadersReachTheCommand) {
  auto request = post("plugin:test|raw", std::string("\x01\x02", 2));
  // Replaces the Content-Type, which `post` puts first; it marks the body as bytes instead of JSON
  // arguments.
  request.headers[0].second = "application/octet-stream";
  request.headers.emplace_back("X-Extra", "yes");
  ASSERT_TRUE(send(request));
  EXPECT_EQ(raw_seen, (std::vector<uint8_t>{1, 2}));
  // Commands see header names in lower case, whichever way the call came.
  EXPECT_EQ(headers_seen["x-extra"], "yes");

  // On the native channel an array of byte values stands for a binary payload. The ids 3 and 4
  // keep this from being taken for a repeat of the POST, which used 1 and 2.
  send(message("plugin:test|raw", json::array({3, 4}), 3, 4, kKey, {{"X-Extra", "native"}}));
  EXPECT_EQ(raw_seen, (std::vector<uint8_t>{3, 4}));
  EXPECT_EQ(headers_seen["x-extra"], "native");
}

TEST_F(DispatcherTest, ChannelArgumentsReachThePage) {
  // Records are numbered from 0 and the end takes the next number. The end comes before the call's
  // own answer, although the handler resolves while its channel is still in scope.
  EXPECT_THAT(send(message("plugin:test|stream", {{"onEvent", "__CHANNEL__:99"}}, 1, 2)),
              ElementsAre(run_callback(99, "{ message: \"first\", index: 0 }"),
                          run_callback(99, "{ end: true, index: 1 }"), run_callback(1, "null")));
  // The prefix and the number after it are checked separately: "99" alone lacks the prefix,
  // "__CHANNEL__:x" has it but no number.
  EXPECT_THAT(send(message("plugin:test|stream", {{"onEvent", "99"}}, 3, 4)),
              ElementsAre(run_callback(4, "\"invalid channel string\"")));
  EXPECT_THAT(send(message("plugin:test|stream", {{"onEvent", "__CHANNEL__:x"}}, 5, 6)),
              ElementsAre(run_callback(6, "\"invalid channel ID\"")));
}

TEST_F(DispatcherTest, EventsRoundTripThroughTheEventFacility) {
  // Produces two scripts: the first registers the listener in the page, the second answers the
  // call with the listener's id. That id, 1, is the host's, while 77 is the page's own function.
  auto listened = send(message("plugin:event|listen",
                               {{"event", "deep-link://new-url"}, {"target", {{"kind", "Any"}}}, {"handler", 77}}, 1, 2));
  ASSERT_EQ(listened.size(), 2u);
  EXPECT_NE(listened[0].find("Object.defineProperty(listeners['deep-link://new-url'], 1, "
                             "{ value: { target: {\"kind\":\"Any\"}, handlerId: 77 }"),
            std::string::npos)
      << listened[0];
  EXPECT_EQ(listened[1], run_callback(1, "1"));

  // Host events reach the page's listener.
  window->clear_operations();
  size_t before = window->scripts().size();
  // No loop is run before the scripts are read, so an event emitted on the main loop has to go out
  // at once.
  app->emit("deep-link://new-url", json::array({"fenmar://x"}));
  auto scripts = window->scripts();
  ASSERT_EQ(scripts.size(), before + 1);
  // The part before "&&" lets the script do nothing in a page that has no such function. The list
  // at the end holds the ids of the matching listeners.
  EXPECT_EQ(scripts.back(),
            "window.__internal_unstable_listeners_function_id__ && window.__internal_unstable_listeners_function_id__"
            "({ event: 'deep-link://new-url', payload: [\"fenmar://x\"] }, [1]);");

  EXPECT_THAT(send(message("plugin:event|listen",
                           {{"event", "bad name"}, {"target", {{"kind", "Any"}}}, {"handler", 77}}, 5, 6)),
              ElementsAre(run_callback(6, "\"invalid args `event` for command `listen`: only alphanumeric, '-', '/', "
                                          "':', '_' permitted for event names: bad name\"")));

  // Needs both the event's name and the id that listen returned. The page's listener is taken away
  // before the call is answered.
  auto unlistened = send(message("plugin:event|unlisten", {{"event", "deep-link://new-url"}, {"eventId", 1}}, 3, 4));
  EXPECT_THAT(unlistened, ElementsAre("window.__FENMAR_EVENT_INTERNALS__ && "
                                      "window.__FENMAR_EVENT_INTERNALS__.unregisterListener('deep-link://new-url', 1);",
                                      run_callback(3, "null")));
  before = window->scripts().size();
  app->emit("deep-link://new-url", json::array({"fenmar://y"}));
  // With its last listener gone the event causes no script at all, not one with an empty list.
  EXPECT_EQ(window->scripts().size(), before) << "no listener left";
}

}  // namespace
}  // namespace fenmar::bridge
