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
constexpr std::string_view kKey = "HelloWorldHelloWorld";
constexpr std::string_view kLocalPage = "app://localhost/index.html";
constexpr std::string_view kRemotePage = "https://app.fenmar.example/";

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
    test.commands.emplace("echo", [this](host::Invocation invocation) {
      calls.push_back(invocation.command);
      invocation.responder->resolve(invocation.args.contains("value") ? json(invocation.args["value"]) : json());
    });
    test.commands.emplace("bytes", [this](host::Invocation invocation) {
      calls.push_back(invocation.command);
      invocation.responder->resolve(std::vector<uint8_t>(invocation.args.value("size", 0), 0x2a));
    });
    test.commands.emplace("fail", [](host::Invocation invocation) { invocation.responder->reject("it failed"); });
    test.commands.emplace("later", [this](host::Invocation invocation) {
      held.push_back(invocation.responder);
    });
    test.commands.emplace("silent", [](host::Invocation) {});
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
    builder.facility(std::move(test));
    auto built = std::move(builder).build(std::move(owned), std::move(context), {});
    ASSERT_TRUE(built) << built.error().message;
    app = *built;
    ASSERT_TRUE(app->create_window(main));
    window = backend->window("main");
    ASSERT_TRUE(window->navigate(kLocalPage));

    for (const auto& [command, grants] : config::compiled_grants().allow) grants_.allow[command] = grants;
    for (const char* command : {"plugin:test|echo", "plugin:test|bytes", "plugin:test|fail", "plugin:test|later",
                                "plugin:test|silent", "plugin:test|throws", "plugin:test|raw",
                                "plugin:test|stream", "plugin:test|missing"})
      grants_.allow[command] = {local_main()};
    dispatcher = std::make_unique<Dispatcher>(
        app, *InvokeKey::from_bytes(kBytes), grants_,
        config::LocalOrigin{.scheme = "app", .host = "localhost", .custom_schemes = {"app", "ipc"}});
  }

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
    size_t before = window->scripts().size();
    dispatcher->on_message(window, text);
    backend->run_pending();
    auto scripts = window->scripts();
    return {scripts.begin() + static_cast<long>(before), scripts.end()};
  }

  host::SchemeRequest post(std::string_view cmd, std::string body = "{}", std::string_view key = kKey,
                           std::string_view origin = "app://localhost") {
    host::HeaderList headers = {{"Content-Type", "application/json"},
                                {"Fenmar-Callback", "1"},
                                {"Fenmar-Error", "2"},
                                {"Fenmar-Invoke-Key", std::string(key)},
                                {"Origin", std::string(origin)}};
    std::string uri = "ipc://localhost/";
    for (char c : cmd) uri += c == ':' ? std::string("%3A") : c == '|' ? std::string("%7C") : std::string(1, c);
    return {"POST", uri, headers, {body.begin(), body.end()}};
  }

  // Sends a POST and runs the main loop; the response, if one came.
  std::optional<host::SchemeResponse> send(host::SchemeRequest request) {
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
    return value ? std::optional<std::string>(*value) : std::nullopt;
  }

  MemoryBackend* backend = nullptr;
  std::shared_ptr<host::App> app;
  std::shared_ptr<MemoryWindow> window;
  config::GrantTables grants_;
  std::unique_ptr<Dispatcher> dispatcher;
  std::vector<std::string> calls;
  std::vector<std::shared_ptr<host::Responder>> held;
  std::optional<std::vector<uint8_t>> raw_seen;
  std::map<std::string, std::string> headers_seen;
};

std::string run_callback(uint32_t id, std::string_view value) {
  return "window.__FENMAR_BRIDGE__.runCallback(" + std::to_string(id) + ", " + std::string(value) + ")";
}

TEST_F(DispatcherTest, AWrongKeyIsNeverAnsweredAndRunsNothing) {
  for (std::string_view key : {std::string_view("HelloWorldHelloWorlX"), std::string_view(""),
                               std::string_view("HelloWorldHelloWorld ")}) {
    EXPECT_THAT(send(message("plugin:test|echo", json::object(), 1, 2, key)), IsEmpty()) << key;
    EXPECT_THAT(send(message("not even a command", json::object(), 1, 2, key)), IsEmpty());
    // Unreadable apart from the key: still no word to the page.
    EXPECT_THAT(send(json{{"__FENMAR_INVOKE_KEY__", key}}.dump()), IsEmpty());
  }
  auto answer = send(post("plugin:test|echo", "{}", "wrong"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 403);
  EXPECT_THAT(answer->headers, IsEmpty()) << "nothing the page could read";
  EXPECT_THAT(answer->body, IsEmpty());
  EXPECT_THAT(calls, IsEmpty());
}

TEST_F(DispatcherTest, UnreadableNativeMessagesAreReportedInThePageConsole) {
  EXPECT_THAT(send("{oops"), ElementsAre("console.error(\"invalid IPC message: not valid JSON\");"));
  EXPECT_THAT(send(json{{"__FENMAR_INVOKE_KEY__", kKey}, {"callback", 1}, {"error", 2}}.dump()),
              ElementsAre("console.error(\"invalid IPC message: missing field `cmd`\");"));
  EXPECT_THAT(calls, IsEmpty());
}

TEST_F(DispatcherTest, RemotePagesAreRefusedAndBareNamesNotFound) {
  ASSERT_TRUE(window->navigate(kRemotePage));
  for (const char* cmd : {"plugin:event|listen", "plugin:shell|open", "plugin:updater|check",
                          "plugin:deep-link|get_current", "plugin:test|echo"})
    EXPECT_THAT(send(message(cmd)), ElementsAre(run_callback(2, "\"Command " + std::string(cmd) + " not allowed by ACL\"")));
  EXPECT_THAT(send(message("greet", json::object(), 5, 6)), ElementsAre(run_callback(6, "\"Command greet not found\"")));
  EXPECT_THAT(calls, IsEmpty());

  // The POST path judges by the Origin header, not by the page the web view shows.
  ASSERT_TRUE(window->navigate(kLocalPage));
  auto answer = send(post("plugin:test|echo", "{}", kKey, "https://app.fenmar.example"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(header(*answer, "Fenmar-Response"), "error");
  EXPECT_EQ(body(*answer), "Command plugin:test|echo not allowed by ACL");
  EXPECT_THAT(calls, IsEmpty());
}

TEST_F(DispatcherTest, OtherWindowsAreRefused) {
  config::WindowConfig second;
  second.label = "second";
  ASSERT_TRUE(app->create_window(second));
  auto other = backend->window("second");
  ASSERT_TRUE(other->navigate(kLocalPage));
  dispatcher->on_message(other, message("plugin:test|echo"));
  backend->run_pending();
  EXPECT_THAT(other->scripts(), ElementsAre(run_callback(2, "\"Command plugin:test|echo not allowed by ACL\"")));
}

TEST_F(DispatcherTest, ScalarResultsAndErrorsGoStraightToTheCallbacks) {
  EXPECT_THAT(send(message("plugin:test|echo", {{"value", 5}}, 10, 11)), ElementsAre(run_callback(10, "5")));
  EXPECT_THAT(send(message("plugin:test|echo", {{"value", "s"}}, 10, 11)), ElementsAre(run_callback(10, "\"s\"")));
  EXPECT_THAT(send(message("plugin:test|echo", json::object(), 10, 11)), ElementsAre(run_callback(10, "null")));
  EXPECT_THAT(send(message("plugin:test|fail", json::object(), 10, 11)), ElementsAre(run_callback(11, "\"it failed\"")));
  EXPECT_THAT(send(message("plugin:test|throws", json::object(), 10, 11)), ElementsAre(run_callback(11, "\"defect\"")));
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
  auto scripts = send(message("plugin:test|bytes", {{"size", 2048}}, 10, 11));
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("'Fenmar-Channel-Id': '10'"), std::string::npos) << scripts[0];
  EXPECT_NE(scripts[0].find(run_callback(10, "message")), std::string::npos) << scripts[0];
  auto fetched = send(message("plugin:__fenmar_channel__|fetch", json::object(), 20, 21, kKey, {{"Fenmar-Channel-Id", "10"}}));
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_TRUE(fetched[0].starts_with("window.__FENMAR_BRIDGE__.runCallback(20, new Uint8Array([42,42,")) << fetched[0].substr(0, 80);
  EXPECT_EQ(dispatcher->channels()->size(), 0u);
  // Nothing left to fetch.
  EXPECT_THAT(send(message("plugin:__fenmar_channel__|fetch", json::object(), 20, 21, kKey, {{"Fenmar-Channel-Id", "10"}})),
              ElementsAre(run_callback(21, "\"data not found\"")));
  EXPECT_THAT(send(message("plugin:__fenmar_channel__|fetch", json::object(), 20, 21)),
              ElementsAre(run_callback(21, "\"missing channel id header\"")));
  EXPECT_THAT(send(message("plugin:__fenmar_channel__|fetch", json::object(), 20, 21, kKey, {{"Fenmar-Channel-Id", "x"}})),
              ElementsAre(run_callback(21, "\"data not found\"")));
}

TEST_F(DispatcherTest, ChannelFetchWorksFromRemotePagesToo) {
  ASSERT_TRUE(window->navigate(kRemotePage));
  dispatcher->channels()->push("main", 5, json("queued"), "fetch");
  EXPECT_THAT(send(message("plugin:__fenmar_channel__|fetch", json::object(), 20, 21, kKey, {{"fenmar-channel-id", "5"}})),
              ElementsAre(run_callback(20, "\"queued\"")));
}

TEST_F(DispatcherTest, AsynchronousAnswersArriveOnTheMainLoopByCallbackId) {
  EXPECT_THAT(send(message("plugin:test|later", json::object(), 30, 31)), IsEmpty());
  EXPECT_THAT(send(message("plugin:test|later", json::object(), 40, 41)), IsEmpty());
  ASSERT_EQ(held.size(), 2u);
  std::thread worker([&] {
    held[1]->resolve(json("second"));
    held[0]->reject("first failed");
    held[0]->resolve(json("ignored: already settled"));
  });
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
  dispatcher->on_message(window, message("plugin:test|echo", {{"value", 7}}, 60, 61));
  EXPECT_THAT(since(before), ElementsAre(run_callback(60, "7"))) << "answered before the loop ran";

  ASSERT_THAT(send(message("plugin:test|later", json::object(), 70, 71)), IsEmpty());
  ASSERT_EQ(held.size(), 1u);
  before = window->scripts().size();
  held[0]->resolve(json("now"));
  EXPECT_THAT(since(before), ElementsAre(run_callback(70, "\"now\"")));
}

TEST_F(DispatcherTest, ACommandThatNeverAnswersStillSettlesTheCall) {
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
  EXPECT_EQ(header(*ok, "Access-Control-Expose-Headers"), "Fenmar-Response");

  auto bytes = send(post("plugin:test|bytes", R"({"size":2000})"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->mime_type, "application/octet-stream");
  EXPECT_EQ(bytes->body.size(), 2000u);

  auto failed = send(post("plugin:test|fail"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->mime_type, "text/plain");
  EXPECT_EQ(body(*failed), "it failed");
  EXPECT_EQ(header(*failed, "Fenmar-Response"), "error");
  EXPECT_EQ(header(*failed, "Access-Control-Allow-Origin"), "*");
}

TEST_F(DispatcherTest, PostRequestsThatAreNotCalls) {
  auto request = post("plugin:test|echo");
  std::erase_if(request.headers, [](const auto& h) { return h.first == "Fenmar-Invoke-Key"; });
  auto missing = send(request);
  ASSERT_TRUE(missing);
  EXPECT_EQ(body(*missing), "missing Fenmar-Invoke-Key header");
  EXPECT_EQ(header(*missing, "Fenmar-Response"), "error");
  EXPECT_EQ(header(*missing, "Access-Control-Expose-Headers"), "Fenmar-Response");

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
  request.headers[0].second = "application/octet-stream";
  request.headers.emplace_back("X-Extra", "yes");
  ASSERT_TRUE(send(request));
  EXPECT_EQ(raw_seen, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(headers_seen["x-extra"], "yes");

  send(message("plugin:test|raw", json::array({3, 4}), 1, 2, kKey, {{"X-Extra", "native"}}));
  EXPECT_EQ(raw_seen, (std::vector<uint8_t>{3, 4}));
  EXPECT_EQ(headers_seen["x-extra"], "native");
}

TEST_F(DispatcherTest, ChannelArgumentsReachThePage) {
  EXPECT_THAT(send(message("plugin:test|stream", {{"onEvent", "__CHANNEL__:99"}}, 1, 2)),
              ElementsAre(run_callback(99, "{ message: \"first\", index: 0 }"),
                          run_callback(99, "{ end: true, index: 1 }"), run_callback(1, "null")));
  EXPECT_THAT(send(message("plugin:test|stream", {{"onEvent", "99"}}, 1, 2)),
              ElementsAre(run_callback(2, "\"invalid channel string\"")));
  EXPECT_THAT(send(message("plugin:test|stream", {{"onEvent", "__CHANNEL__:x"}}, 1, 2)),
              ElementsAre(run_callback(2, "\"invalid channel ID\"")));
}

TEST_F(DispatcherTest, EventsRoundTripThroughTheEventFacility) {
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
  app->emit("deep-link://new-url", json::array({"fenmar://x"}));
  auto scripts = window->scripts();
  ASSERT_EQ(scripts.size(), before + 1);
  EXPECT_EQ(scripts.back(),
            "window.__internal_unstable_listeners_function_id__ && window.__internal_unstable_listeners_function_id__"
            "({ event: 'deep-link://new-url', payload: [\"fenmar://x\"] }, [1]);");

  EXPECT_THAT(send(message("plugin:event|listen",
                           {{"event", "bad name"}, {"target", {{"kind", "Any"}}}, {"handler", 77}}, 1, 2)),
              ElementsAre(run_callback(2, "\"invalid args `event` for command `listen`: only alphanumeric, '-', '/', "
                                          "':', '_' permitted for event names: bad name\"")));

  auto unlistened = send(message("plugin:event|unlisten", {{"event", "deep-link://new-url"}, {"eventId", 1}}, 3, 4));
  EXPECT_THAT(unlistened, ElementsAre("window.__FENMAR_EVENT_INTERNALS__ && "
                                      "window.__FENMAR_EVENT_INTERNALS__.unregisterListener('deep-link://new-url', 1);",
                                      run_callback(3, "null")));
  before = window->scripts().size();
  app->emit("deep-link://new-url", json::array({"fenmar://y"}));
  EXPECT_EQ(window->scripts().size(), before) << "no listener left";
}

}  // namespace
}  // namespace fenmar::bridge
