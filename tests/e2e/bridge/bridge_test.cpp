// The page bridge in the real web view: what the page at the application origin sees and is
// refused, both transports, the invoke key's secrecy, and a granted local page's events,
// channels and late answers.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "tests/e2e/bridge/remote_pages.h"
#include "tests/e2e/harness/e2e.h"

namespace fenmar::e2e {
namespace {

using nlohmann::json;

bool contains(const json& list, std::string_view value) {
  for (const auto& item : list)
    if (item.is_string() && item.get<std::string>() == value) return true;
  return false;
}

bool any_starts_with(const json& list, std::string_view prefix) {
  for (const auto& item : list)
    if (item.is_string() && item.get<std::string>().starts_with(prefix)) return true;
  return false;
}

constexpr std::string_view kKeyMarker = "const KEY = '";

// The invoke key as the program holds it: the transport script sits in its memory. Reading
// another process's memory is an outside observation only root (or a tracing parent) can make.
std::optional<std::string> read_invoke_key(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  if (!maps || mem < 0) return std::nullopt;
  std::optional<std::string> key;
  std::string line;
  while (!key && std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    auto dash = range.find('-');
    uint64_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
    uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (end - begin > (512u << 20)) continue;
    std::string bytes(end - begin, '\0');
    ssize_t got = ::pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(begin));
    if (got <= 0) continue;
    bytes.resize(static_cast<size_t>(got));
    for (size_t at = bytes.find(kKeyMarker); at != std::string::npos; at = bytes.find(kKeyMarker, at + 1)) {
      size_t start = at + kKeyMarker.size();
      if (start + 22 <= bytes.size() && bytes.compare(start + 20, 2, "';") == 0 &&
          bytes.compare(start, 14, "@@INVOKE_KEY@@") != 0) {
        key = bytes.substr(start, 20);
        break;
      }
    }
  }
  ::close(mem);
  return key;
}

Response html_with_policy(const char* html, std::string policy) {
  Response response = Response::html(html);
  response.headers.emplace_back("Content-Security-Policy", std::move(policy));
  return response;
}

class BridgeTest : public E2eTest {
 protected:
  // Launches the program on the page served at "/" and waits for the report `name`.
  json run(const std::string& name) {
    app_ = launch();
    main_window(*app_);
    auto report = origin.wait_for_report(name);
    EXPECT_TRUE(report) << "no report \"" << name << "\"; stderr:\n" << app_->stderr_text();
    return report.value_or(json::object());
  }
  std::string key() {
    auto key = read_invoke_key(app_->pid());
    EXPECT_TRUE(key) << "the invoke key is not readable from the program's memory";
    return key.value_or("(unknown)");
  }
  // Serves the invoke key at /known-key once publish_key() has read it (empty until then).
  void serve_key() {
    origin.on_get("/known-key", [this](const Request&) {
      std::lock_guard lock(key_mutex_);
      return Response::text(200, known_key_);
    });
  }
  void publish_key() {
    std::string found = key();
    std::lock_guard lock(key_mutex_);
    known_key_ = found;
  }
  std::unique_ptr<AppProcess> app_;
  std::mutex key_mutex_;
  std::string known_key_;
};

TEST_F(BridgeTest, TheApplicationOriginSeesTheBridgeAndIsRefusedEveryCommand) {
  origin.serve_html("/", bridge_pages::kSurface);
  json out = run("surface");
  EXPECT_TRUE(out["errors"].empty()) << out["errors"];
  EXPECT_EQ(out["marker"], true);
  const json read_only_value = {{"writable", false}, {"configurable", false}, {"enumerable", false}, {"type", "object"}};
  EXPECT_EQ(out["bridgeDescriptor"], read_only_value);
  EXPECT_EQ(out["markerDescriptor"], (json{{"writable", false}, {"configurable", false}, {"enumerable", false}, {"type", "boolean"}}));
  EXPECT_EQ(out["members"], (json{"__FENMAR_PATTERN__", "callbacks", "convertFileSrc", "invoke", "ipc", "metadata",
                                  "plugins", "postMessage", "runCallback", "transformCallback", "unregisterCallback"}));
  for (const auto& [name, descriptor] : out["memberDescriptors"].items()) {
    if (name == "plugins") continue;  // the bridge object's own first member, created with it
    EXPECT_EQ(descriptor["writable"], false) << name;
    EXPECT_EQ(descriptor["configurable"], false) << name;
  }
  EXPECT_EQ(out["afterWrites"], (json{{"invoke", "function"}, {"bridge", "object"}, {"marker", true}}));
  EXPECT_EQ(out["pattern"], "brownfield");
  EXPECT_EQ(out["patternFrozen"], true);
  EXPECT_EQ(out["ipcFrozen"], true);
  EXPECT_EQ(out["metadata"], (json{{"currentWindow", {{"label", "main"}}}, {"currentWebview", {{"label", "main"}}}}));
  EXPECT_EQ(out["path"], (json{{"sep", "/"}, {"delimiter", ":"}}));
  EXPECT_EQ(out["internals"], "function");
  EXPECT_EQ(out["delivery"], "function");
  EXPECT_EQ(out["callbacksIsMap"], true);
  EXPECT_EQ(out["convert"], "ipc://localhost/plugin%3Aevent%7Clisten");
  EXPECT_EQ(out["convertDefault"], "asset://localhost/%2Fa%20b");
  EXPECT_EQ(out["nativeHook"], "function");

  for (const char* cmd : {"plugin:event|listen", "plugin:shell|open", "plugin:updater|check",
                          "plugin:deep-link|get_current", "plugin:window|start_dragging"})
    EXPECT_EQ(out["calls"][cmd], (json{{"rejected", std::string("Command ") + cmd + " not allowed by ACL"}})) << cmd;
  EXPECT_EQ(out["calls"]["greet"], (json{{"rejected", "Command greet not found"}}));

  EXPECT_EQ(out["noKey"], (json{{"outcome", "error"}, {"body", "missing Fenmar-Invoke-Key header"}}));
  EXPECT_TRUE(out["wrongKeyPost"].contains("failed")) << "a wrong key must get no readable answer: " << out["wrongKeyPost"];
  EXPECT_EQ(out["get"], (json{{"status", 405}, {"body", "only POST and OPTIONS are allowed"}}));
}

TEST_F(BridgeTest, NoGlobalOfThePageHoldsTheKey) {
  origin.serve_html("/", bridge_pages::kGlobals);
  json out = run("globals");
  std::string invoke_key = key();
  ASSERT_EQ(invoke_key.size(), 20u);
  EXPECT_GT(out["strings"].size(), 100u) << "the crawl must have seen the page's globals";
  for (const auto& value : out["strings"])
    EXPECT_EQ(value.get<std::string>().find(invoke_key), std::string::npos) << value;
}

TEST_F(BridgeTest, HandBuiltMessagesWithAWrongKeyAreNeverAnswered) {
  std::string invoke_key;
  origin.on_get("/", [](const Request&) { return html_with_policy(bridge_pages::kHandBuilt, "connect-src 'self'"); });
  origin.on_get("/known-key", [&](const Request&) { return Response::text(200, invoke_key); });
  app_ = launch();
  main_window(*app_);
  // The key is in memory before the page's first script runs; the page asks for it only later.
  invoke_key = key();
  auto report = origin.wait_for_report("hand-built");
  ASSERT_TRUE(report) << app_->stderr_text();
  json out = *report;
  EXPECT_TRUE(out["errors"].empty()) << out["errors"];
  // The policy blocked the ipc scheme; the call went again over the native channel.
  EXPECT_TRUE(any_starts_with(out["blocked"], "ipc")) << out["blocked"];
  EXPECT_EQ(out["first"], (json{{"rejected", "Command plugin:event|listen not allowed by ACL"}}));
  EXPECT_EQ(out["after"], (json{{"rejected", "Command greet not found"}}));
  EXPECT_TRUE(out["wrong"].empty()) << out["wrong"];
  EXPECT_TRUE(out["missing"].empty()) << out["missing"];
  // The same message with the right key is answered: the check above could have failed.
  EXPECT_EQ(out["right"], json::array({"error Command greet not found"}));
  for (const char* cmd : {"plugin:shell|open", "plugin:updater|check", "plugin:deep-link|get_current"})
    EXPECT_EQ(out["calls"][cmd], (json{{"rejected", std::string("Command ") + cmd + " not allowed by ACL"}})) << cmd;
}

class TamperTest : public BridgeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TamperTest, ReplacedBuiltInsNeverSeeTheKey) {
  const bool native = GetParam();
  if (native)
    origin.on_get("/", [](const Request&) { return html_with_policy(bridge_pages::kTamper, "connect-src 'self'"); });
  else
    origin.serve_html("/", bridge_pages::kTamper);
  json out = run("tamper");
  std::string invoke_key = key();
  ASSERT_EQ(invoke_key.size(), 20u);
  // The page really did replace what it set out to.
  for (const char* hook : {"window.fetch", "window.Headers", "JSON.stringify", "String.prototype.toLowerCase",
                           "Function.prototype.call", "Promise.prototype.then", "handler.postMessage",
                           "Object.prototype.Fenmar-Invoke-Key", "Array.prototype[0]", "Object.prototype.signal"})
    EXPECT_TRUE(contains(out["hooked"], hook)) << hook << " in " << out["hooked"];
  EXPECT_EQ(out["results"]["event"], (json{{"rejected", "Command plugin:event|listen not allowed by ACL"}}));
  EXPECT_EQ(out["results"]["headers"], (json{{"rejected", "Command plugin:updater|check not allowed by ACL"}}));
  EXPECT_EQ(out["results"]["bytes"], (json{{"rejected", "Command plugin:shell|open not allowed by ACL"}}));
  EXPECT_EQ(out["results"]["bare"], (json{{"rejected", "Command greet not found"}}));
  EXPECT_GT(out["seen"].size(), 10u) << "the hooks must have been called";
  for (const auto& entry : out["seen"]) {
    const auto text = entry.get<std::string>();
    EXPECT_EQ(text.find(invoke_key), std::string::npos) << text;
    EXPECT_EQ(text.find("__FENMAR_INVOKE_KEY__"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(BothTransports, TamperTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NativeChannel" : "IpcScheme"; });

class GrantedTest : public BridgeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GrantedTest, EventsChannelsAndLateAnswers) {
  const bool native = GetParam();
  origin.redirect_root_to(native ? "app://localhost/bridge-granted-native.html" : "app://localhost/bridge-granted.html");
  json out = run("granted");
  EXPECT_TRUE(out["errors"].empty()) << out["errors"];
  EXPECT_EQ(out["transport"], native ? "native" : "post");
  EXPECT_EQ(out["blockedIpc"], native);
  EXPECT_EQ(out["version"], (json{{"resolved", "0.1.2"}}));
  EXPECT_EQ(out["metadata"], (json{{"currentWindow", {{"label", "main"}}}, {"currentWebview", {{"label", "main"}}}}));

  // The call left waiting by the first document was answered after the reload. Over the native
  // channel that answer reaches the new document, finds no callback and only warns. (Over the
  // ipc scheme the reload cancels the request; the transport may then send the call again over
  // the native channel before the document goes, and the host holds it still only once.)
  EXPECT_EQ(out["released"], 1);
  if (native) EXPECT_EQ(out["lateWarnings"].size(), 1u) << out["lateWarnings"];

  // Events.
  EXPECT_EQ(out["registryEntry"]["target"], (json{{"kind", "Any"}}));
  const json id = out["pingId"];
  // The listener for every target hears the emission to everyone and both targeted ones; the
  // listener of `main` hears the emission to everyone and the one to `main`, not to `other`.
  EXPECT_EQ(out["pingsBeforeUnlisten"], (json{{{"event", "e2e:ping"}, {"payload", {{"n", 1}}}, {"id", id}},
                                              {{"event", "e2e:ping"}, {"payload", {{"n", 2}}}, {"id", id}},
                                              {{"event", "e2e:ping"}, {"payload", {{"n", 3}}}, {"id", id}}}));
  // One delivery to both listeners hands both handlers the same record.
  EXPECT_EQ(out["sameRecord"], true);
  EXPECT_EQ(out["unlisten"], (json{{"resolved", nullptr}}));
  EXPECT_EQ(out["handlerKeptAfterUnlisten"], false);
  EXPECT_EQ(out["pingsAfterUnlisten"], 3) << "no event after unlisten";
  EXPECT_EQ(out["mainPings"], (json{1, 2, 4}));
  EXPECT_EQ(out["badName"], (json{{"rejected", "invalid args `event` for command `listen`: only alphanumeric, '-', "
                                                "'/', ':', '_' permitted for event names: bad name"}}));

  // Channels: every message, in index order, whole, then the end record.
  const json& stream = out["stream"];
  EXPECT_EQ(stream["answer"], (json{{"resolved", nullptr}}));
  EXPECT_EQ(stream["end"], (json{{"end", true}, {"index", 7}}));
  const json expected = {
      {{"index", 0}, {"kind", "binary"}, {"size", 1023}, {"intact", true}},
      {{"index", 1}, {"kind", "binary"}, {"size", 1024}, {"intact", true}},
      {{"index", 2}, {"kind", "json"}, {"size", 8191}, {"intact", true}},
      {{"index", 3}, {"kind", "json"}, {"size", 8192}, {"intact", true}},
      {{"index", 4}, {"kind", "binary"}, {"size", 4000}, {"intact", true}},
      {{"index", 5}, {"kind", "json"}, {"size", 20000}, {"intact", true}},
      {{"index", 6}, {"kind", "json"}, {"size", 2}, {"intact", true}},
  };
  EXPECT_EQ(stream["messages"], expected);
  // Inline messages run in the scripts the command's sends produce, in one go; the large ones
  // (1,024 binary bytes, 8,192 JSON bytes and more) each take a fetch round trip after that, one
  // at a time, so they arrive last and in order.
  EXPECT_EQ(stream["arrival"], (json{0, 2, 6, 1, 3, 4, 5}));
  EXPECT_EQ(out["results"], (json{{{"kind", "binary"}, {"size", 1023}, {"intact", true}},
                                  {{"kind", "binary"}, {"size", 1024}, {"intact", true}},
                                  {{"kind", "json"}, {"size", 8191}, {"intact", true}},
                                  {{"kind", "json"}, {"size", 8192}, {"intact", true}}}));
  EXPECT_EQ(out["large"], (json{{"string", "intact"}, {"object", "intact"}}));
  EXPECT_EQ(out["badChannel"], (json{{"rejected", "invalid args `onEvent` for command `stream`: invalid channel string"}}));
  EXPECT_EQ(out["dragging"], (json{{"rejected", "Command plugin:window|start_dragging not allowed by ACL"}}));
  EXPECT_EQ(out["saveState"], (json{{"rejected", "Command plugin:window-state|save_window_state not allowed by ACL"}}));

  // A host event: resizing the window reaches the page's listener.
  ASSERT_TRUE(origin.wait_for_report("listening-resize"));
  WindowId window = main_window(*app_);
  windows.resize(window, 1300, 850);
  auto resized = origin.wait_for_report("resized");
  ASSERT_TRUE(resized) << app_->stderr_text();
  EXPECT_EQ((*resized)["event"], "fenmar-host://resize");
  EXPECT_TRUE((*resized)["payload"].contains("width") && (*resized)["payload"].contains("height")) << *resized;
}

INSTANTIATE_TEST_SUITE_P(BothTransports, GrantedTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NativeChannel" : "IpcScheme"; });

class HeadersTest : public BridgeTest, public ::testing::WithParamInterface<bool> {};

// Extra headers in any form fetch takes reach the host alike over both transports, so every
// such call is answered; other forms are refused in the page. "." and ".." reach the host as
// written. A message with the right key that the host refuses is rejected with the host's text.
TEST_P(HeadersTest, EveryCallIsAnswered) {
  const bool native = GetParam();
  origin.on_get("/", [native](const Request&) {
    return native ? html_with_policy(bridge_pages::kHeaders, "connect-src 'self'") : Response::html(bridge_pages::kHeaders);
  });
  serve_key();
  app_ = launch();
  main_window(*app_);
  publish_key();
  auto report = origin.wait_for_report("headers");
  ASSERT_TRUE(report) << app_->stderr_text();
  json out = *report;
  EXPECT_TRUE(out["errors"].empty()) << out["errors"];
  EXPECT_EQ(out["blocked"], native);
  const json not_found = {{"rejected", "Command greet not found"}};
  const std::string kinds = "options.headers must be a plain object, a Headers object or an array of [name, value] pairs";
  EXPECT_EQ(out["calls"], (json{{"record", not_found},
                                {"headers", not_found},
                                {"pairs", not_found},
                                {"string", {{"rejected", kinds}}},
                                {"badName", {{"rejected", "options.headers: invalid header name \"X Count\""}}},
                                {"dot", {{"rejected", "Command . not found"}}},
                                {"dotDot", {{"rejected", "Command .. not found"}}}}));
  EXPECT_EQ(out["handBuilt"], (json{{"rejected", "invalid IPC message: header `X-Count` must be a string"}}));
}

INSTANTIATE_TEST_SUITE_P(BothTransports, HeadersTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NativeChannel" : "IpcScheme"; });

// A call that reaches the host over the ipc scheme and again over the native channel (what the
// transport does when a POST fails after the host has it) runs once and is answered on both.
TEST_F(BridgeTest, ACallArrivingOnBothTransportsRunsOnce) {
  origin.redirect_root_to("app://localhost/bridge-twice.html");
  serve_key();
  app_ = launch();
  main_window(*app_);
  publish_key();
  auto report = origin.wait_for_report("twice");
  ASSERT_TRUE(report) << app_->stderr_text();
  json out = *report;
  EXPECT_TRUE(out["errors"].empty()) << out["errors"];
  // Settled before its copy came: one event; the copy got the same answer.
  EXPECT_EQ(out["emitPost"], (json{{"outcome", "ok"}, {"body", "null"}}));
  EXPECT_EQ(out["emitHeard"], json::array({{{"ok", nullptr}}}));
  EXPECT_EQ(out["events"], json::array({"x"}));
  // Still running when its copy came: held once, both arrivals answered when it ended.
  EXPECT_EQ(out["released"], 1);
  EXPECT_EQ(out["holdPost"], (json{{"outcome", "ok"}, {"body", "\"late\""}}));
  EXPECT_EQ(out["holdHeard"], json::array({{{"ok", "late"}}}));
}

}  // namespace
}  // namespace fenmar::e2e
