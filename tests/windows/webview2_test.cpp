// The web view on the stand-in WebView2 runtime (webview2_standin/): a plain top-level window,
// the web view in it, and the page's side acted out through the stand-in's command file. What
// the web view did is read back from the stand-in's log.
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/testing/memory_window.h"
#include "host/win32/webview2/sdk.h"
#include "host/win32/webview2/com.h"
#include "host/win32/webview2/file_drop.h"
#include "host/win32/webview2/loader.h"
#include "host/win32/webview2/page_setup.h"
#include "host/win32/webview2/web_view.h"
#include "support/log/log.h"
#include "tests/windows/webview2_standin/dragged_files.h"
#include "tests/windows/webview2_standin/protocol.h"

namespace fenmar::host::win32 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Line = std::vector<std::string>;
namespace fs = std::filesystem;
using namespace webview2;
using tests::windows::DraggedFiles;
using tests::windows::drop_target_at;
using tests::windows::window_at;

constexpr char kPage[] = "https://app.fenmar.example/";

// Runs the thread's messages until `done` holds or five seconds pass.
bool pump_until(const std::function<bool()>& done) {
  // The deadline is on the steady clock, so a change of the system time neither shortens nor
  // stretches the wait. `done` is asked before the deadline is looked at, so a condition that
  // already holds returns true without running a single message.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    MSG message;
    // PeekMessageW returns at once when the queue is empty, which GetMessageW would not, so the
    // loop gets back to `done` and the deadline even if no message ever comes. The null window
    // takes messages of any window of this thread, and messages posted to the thread itself.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::Sleep(5);
  }
  return true;
}

HWND make_parent() {
  // The class is registered once per process, on the first call: registering the same name again
  // would fail and give no atom. The initialization of a local static also holds when two threads
  // get here, which matters because the multithreaded-apartment test calls this from a worker
  // thread.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"WebViewTestParent";
    return ::RegisterClassExW(&wc);
  }();
  // The atom stands in for the class name, as CreateWindowExW allows when it sits in the low word
  // of the pointer. Without WS_VISIBLE the window stays hidden; only the drop tests show it,
  // because they look windows up by screen position.
  return ::CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(atom)), L"test", WS_OVERLAPPEDWINDOW,
                           10, 10, 640, 480, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

// Each test fills definition_ and setup_ first and then calls start(), since both are handed over
// when the web view is created. After that it acts through command() or view_, runs messages until
// the effect shows, and compares log lines or what the callbacks collected.
class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // The process id keeps test programs running side by side out of each other's folder, and the
    // tick count keeps a later run with a reused id out of an earlier one's.
    folder_ = fs::path(temp) / ("webview2-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                std::to_string(::GetTickCount64()));
    fs::create_directories(folder_);
    ::SetEnvironmentVariableW(standin::kFolderVariable, folder_.c_str());
    parent_ = make_parent();
    ASSERT_TRUE(parent_);
    owner_ = std::make_shared<testing::MemoryWindow>("main", std::make_shared<testing::MemoryScreen>());
    definition_.label = "main";
    setup_.data_directory = "C:\\profile\\fenmar";
  }
  void TearDown() override {
    // The web view goes before the window it lives in. view_ is empty when creation failed or the
    // test never called start(). A test may have closed the view itself, so close() has to bear a
    // second call.
    if (view_) view_->close();
    view_.reset();
    if (parent_) ::DestroyWindow(parent_);
    // The overload with an error code does not throw, so a file that is still held open leaves the
    // folder behind instead of failing the test.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Has to be called before start() or create() to affect how the web view is created. The stream
  // is a temporary, so the file is written and closed by the end of the statement.
  void mode(std::string_view text) { std::ofstream(folder_ / "mode") << text << "\n"; }

  // Returns the result unchecked, for tests that expect creation to fail. The callbacks capture
  // the fixture, and drags_ and failures_ are declared after view_, so they are destroyed before
  // it: TearDown() has to reset view_ while they still exist.
  Result<std::unique_ptr<WebView>> create(std::string_view url = kPage) {
    WebViewEvents events;
    events.on_drag = [this](WindowEvent event) { drags_.push_back(std::move(event)); };
    events.on_focus = [this] { ++focused_; };
    events.on_process_failed = [this](WebProcessFailure failure, std::string url) {
      failures_.emplace_back(failure, std::move(url));
    };
    return WebView::create(parent_, owner_, setup_, definition_, url, events);
  }
  void start(std::string_view url = kPage) {
    auto created = create(url);
    // ASSERT_TRUE can only be used in a function returning void, so the view is stored in view_
    // rather than returned. The error text goes into the failure message.
    ASSERT_TRUE(created) << created.error().message;
    view_ = std::move(*created);
  }

  // Appending keeps the earlier commands in the file, so a test can send several in a row. Binary
  // mode keeps the C runtime from turning a line feed into a carriage return and line feed.
  void command(const Line& fields) { std::ofstream(folder_ / "commands.txt", std::ios::app | std::ios::binary) << standin::line(fields); }

  // Reads the whole file anew on each call, so a result is a snapshot: lines written later show up
  // only in the next call. With no log file yet the result is empty.
  std::vector<Line> log() const {
    std::vector<Line> out;
    std::ifstream in(folder_ / "log.txt", std::ios::binary);
    for (std::string text; std::getline(in, text);) out.push_back(standin::fields(text));
    return out;
  }
  // Keeps the order of the log and compares the whole first field, so asking for "filter" does not
  // bring in the "filter-with-source-kinds" lines.
  std::vector<Line> log_of(std::string_view verb) const {
    std::vector<Line> out;
    for (auto& line : log())
      if (!line.empty() && line[0] == verb) out.push_back(line);
    return out;
  }
  // Waits for a log line that starts with these fields.
  std::optional<Line> wait_for(const Line& prefix) {
    // Stays empty when five seconds pass without a match. Whole fields are compared: {"response",
    // "3"} matches a line "response", "3", "200" and so on, but not one whose second field is
    // "30". The first match in the file wins, and a line logged before the call counts too.
    std::optional<Line> found;
    pump_until([&] {
      for (auto& line : log()) {
        if (line.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), line.begin())) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Gives the position of the first line with this verb, or the number of lines when there is
  // none, in the way of an end iterator.
  size_t index_of(std::string_view verb) const {
    auto lines = log();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i][0] == verb) return i;
    return lines.size();
  }

  fs::path folder_;
  HWND parent_ = nullptr;
  std::shared_ptr<testing::MemoryWindow> owner_;
  config::WindowConfig definition_;
  WebViewSetup setup_;
  std::unique_ptr<WebView> view_;
  std::vector<WindowEvent> drags_;
  int focused_ = 0;
  std::vector<std::pair<WebProcessFailure, std::string>> failures_;
};

TEST_F(WebViewTest, StartsWithTheProfileArgumentsAndSettingsOfTheDefinition) {
  definition_.zoom_hotkeys_enabled = false;
  start();
  // The second field is setup_.data_directory. The fourth holds the browser arguments, here the
  // ones used when the definition names none of its own.
  EXPECT_THAT(log_of("environment"),
              ElementsAre(Line{"environment", "C:\\profile\\fenmar", "",
                               "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection", "86.0.616.0"}));
  EXPECT_THAT(log_of("setting"), ElementsAre(Line{"setting", "IsScriptEnabled", "1"},
                                             Line{"setting", "IsWebMessageEnabled", "1"},
                                             Line{"setting", "IsZoomControlEnabled", "0"},
                                             Line{"setting", "AreDevToolsEnabled", "0"}));
  // The web view is to fill the client area, which is smaller than the 640 by 480 the window was
  // made with because the frame and caption take their share. So the size is asked for instead of
  // written down.
  RECT client{};
  ::GetClientRect(parent_, &client);
  EXPECT_THAT(log_of("bounds"), ElementsAre(Line{"bounds", "0", "0", std::to_string(client.right),
                                                 std::to_string(client.bottom)}));
  EXPECT_THAT(log_of("navigate"), ElementsAre(Line{"navigate", kPage}));
  EXPECT_EQ(view_->url(), kPage);
}

TEST_F(WebViewTest, DefinitionOptionsReachTheRuntime) {
  definition_.zoom_hotkeys_enabled = true;
  definition_.devtools = true;
  definition_.javascript_disabled = true;
  definition_.additional_browser_args = "--lang=de";
  definition_.proxy_url = "http://proxy.example:3128";
  definition_.background_color = config::Color{1, 2, 3, 4};
  start();
  // Arguments from the definition take the place of the default feature list rather than being
  // added to it, and the proxy follows as one more argument after a space.
  EXPECT_EQ(log_of("environment").at(0).at(3), "--lang=de --proxy-server=http://proxy.example:3128");
  EXPECT_THAT(log_of("setting"), ElementsAre(Line{"setting", "IsScriptEnabled", "0"},
                                             Line{"setting", "IsWebMessageEnabled", "1"},
                                             Line{"setting", "IsZoomControlEnabled", "1"},
                                             Line{"setting", "AreDevToolsEnabled", "1"}));
  // The last component of the color leads in the log: {1, 2, 3, 4} is written as 04 01 02 03.
  EXPECT_THAT(log_of("background"), ElementsAre(Line{"background", "04010203"}));
}

// The runtime registers scripts added while others are pending in an order of its own (the
// stand-in: the last first), so the order holds only if each add waits for the one before;
// the first page loads only once all are registered.
TEST_F(WebViewTest, ScriptsAreRegisteredInOrderForTheTopFrameBeforeTheFirstPage) {
  // The second script ends in a line comment on purpose. The wrapper puts its closing brace on a
  // new line; on the same line the brace would become part of the comment and the script would no
  // longer parse.
  setup_.scripts = {"window.first = 1;", "window.second = 2; // ends in a comment"};
  // The handler does nothing, but having one is what adds the native message hook as the third
  // script. The next test leaves it out and finds only its own script.
  setup_.on_message = [](std::shared_ptr<Window>, std::string, std::string) {};
  start();
  auto scripts = log_of("script");
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0][2], "if (window === window.top) {\nwindow.first = 1;\n}");
  EXPECT_EQ(scripts[1][2], "if (window === window.top) {\nwindow.second = 2; // ends in a comment\n}");
  EXPECT_EQ(scripts[2][2], top_frame_only(kNativeMessageHook));
  EXPECT_NE(scripts[2][2].find("window.chrome && window.chrome.webview"), std::string::npos);
  // The first script line plus two is the third when the three are logged one after the other:
  // with the first at 5 the last is at 7, and the navigation has to come at 8 or later.
  EXPECT_LT(index_of("script") + 2, index_of("navigate"));
  EXPECT_THAT(log_of("wrong-thread"), IsEmpty());
}

TEST_F(WebViewTest, WithoutAMessageHandlerThereIsNoNativeChannel) {
  setup_.scripts = {"window.only = 1;"};
  start();
  EXPECT_THAT(log_of("script"), ElementsAre(Line{"script", "1", "if (window === window.top) {\nwindow.only = 1;\n}"}));
}

// What the "ipc" handler was given. A responder kept here leaves its request open until the test
// calls it or lets go of it.
struct Recorded {
  std::vector<SchemeRequest> requests;
  std::vector<SchemeResponder> responders;
};

// Registers two protocols before start() is called: "ipc" records its requests, "app" answers with
// a fixed page at once and records nothing. The "ipc" handler looks at answer_now_ and keep_ when
// a request arrives, not when it is registered.
class ProtocolTest : public WebViewTest {
 protected:
  void SetUp() override {
    WebViewTest::SetUp();
    setup_.schemes["ipc"] = [this](std::shared_ptr<Window> window, SchemeRequest request, SchemeResponder respond) {
      EXPECT_EQ(window.get(), owner_.get());
      recorded_.requests.push_back(std::move(request));
      // Three outcomes: an answer within the call, a responder kept for the test to use later, or,
      // with keep_ false, a responder destroyed unanswered when the handler returns.
      if (answer_now_) respond(*answer_now_);
      else if (keep_) recorded_.responders.push_back(std::move(respond));
    };
    setup_.schemes["app"] = [](std::shared_ptr<Window>, SchemeRequest, SchemeResponder respond) {
      SchemeResponse page;
      page.mime_type = "text/html";
      page.body = {'<', 'p', '>'};
      respond(page);
    };
  }
  static SchemeResponse json_answer() {
    SchemeResponse response;
    response.status = 200;
    response.mime_type = "application/json";
    // No content type among the headers: it comes from mime_type and is appended after these two,
    // which is why the expected header text ends in "Content-Type: application/json".
    response.headers = {{"Access-Control-Allow-Origin", "*"}, {"Fenmar-Response", "ok"}};
    std::string body = "{\"a\":1}";
    response.body.assign(body.begin(), body.end());
    return response;
  }

  Recorded recorded_;
  std::optional<SchemeResponse> answer_now_;
  bool keep_ = true;
};

// A runtime that knows request source kinds (ICoreWebView2_22) is asked to filter the requests
// of every source, workers' included; an older one has only the first interface's call, whose
// filters see the page and its frames, and a worker's request goes past the host to the network.
struct RuntimeFlavour {
  // Used as the suffix of the test's name, where GoogleTest takes only letters, digits and
  // underscores. The mode text may hold a hyphen, so it is a field of its own.
  const char* name;
  const char* mode;
  bool source_kinds;
};

// GoogleTest finds this by argument type and prints the name in its messages; without it the
// parameter would show as raw bytes.
void PrintTo(const RuntimeFlavour& flavour, std::ostream* out) { *out << flavour.name; }

class WorkerRequestTest : public ProtocolTest, public ::testing::WithParamInterface<RuntimeFlavour> {};

TEST_P(WorkerRequestTest, EachProtocolIsFilteredForTheSourcesTheRuntimeKnows) {
  mode(GetParam().mode);
  answer_now_ = json_answer();
  start();
  const std::vector<Line> with_kinds = {
      Line{"filter-with-source-kinds", "http://app.localhost/*", "0", "0xFFFFFFFF"},
      Line{"filter-with-source-kinds", "http://ipc.localhost/*", "0", "0xFFFFFFFF"}};
  const std::vector<Line> without = {Line{"filter", "http://app.localhost/*", "0"},
                                     Line{"filter", "http://ipc.localhost/*", "0"}};
  // Both verbs are checked for both flavours, so a host that registers its filters twice, once
  // through each call, fails too. The "app" filter is expected first although SetUp() adds "ipc"
  // first.
  EXPECT_EQ(log_of("filter-with-source-kinds"), GetParam().source_kinds ? with_kinds : std::vector<Line>{});
  EXPECT_EQ(log_of("filter"), GetParam().source_kinds ? std::vector<Line>{} : without);

  // Three senders: the page, a shared worker and a service worker. Only the answer to 3 is waited
  // for, so the checks below rest on the commands being answered in the order they were written.
  command({"request", "1", "POST", "http://ipc.localhost/plugin%3Atest%7Cecho", "", "{}"});
  command({"worker-request", "shared", "2", "POST", "http://ipc.localhost/plugin%3Atest%7Cecho", "", "{\"w\":1}"});
  command({"worker-request", "service", "3", "GET", "http://app.localhost/sw.js", "", ""});
  ASSERT_TRUE(wait_for({"response", "3"}));
  const Line json = {"200", "OK", "Access-Control-Allow-Origin: *\r\nFenmar-Response: ok\r\nContent-Type: application/json",
                     "{\"a\":1}"};
  // Puts the verb and the id in front of the expected answer: answered("1", json) gives
  // "response", "1", "200", "OK", the headers and the body, six fields in all.
  auto answered = [](const char* id, const Line& rest) {
    Line line = {"response", id};
    line.insert(line.end(), rest.begin(), rest.end());
    return line;
  };
  if (GetParam().source_kinds) {
    EXPECT_THAT(log_of("response"), ElementsAre(answered("1", json), answered("2", json),
                                                answered("3", {"200", "OK", "Content-Type: text/html", "<p>"})));
    // Two and not three, because the service worker's request went to the "app" handler. The
    // second is the shared worker's, recognised by its body.
    ASSERT_EQ(recorded_.requests.size(), 2u);
    EXPECT_EQ(std::string(recorded_.requests[1].body.begin(), recorded_.requests[1].body.end()), "{\"w\":1}");
  } else {
    // The page's request is answered as before, while the two from workers pass the filters by, so
    // the "ipc" handler has seen just one.
    EXPECT_THAT(log_of("response"), ElementsAre(answered("1", json), Line{"response", "2", "unfiltered"},
                                                Line{"response", "3", "unfiltered"}));
    EXPECT_EQ(recorded_.requests.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Runtime, WorkerRequestTest,
                         ::testing::Values(RuntimeFlavour{"first_interface", "", false},
                                           RuntimeFlavour{"webview_22", "webview-22", true}),
                         [](const ::testing::TestParamInfo<RuntimeFlavour>& info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, ARequestReachesItsHandlerAndTheAnswerComesBack) {
  answer_now_ = json_answer();
  start();
  // The request's headers travel in one field, split by line feeds; the handler gets them as name
  // and value pairs in the same order. The address keeps its percent escapes: %3A and %7C reach
  // the handler undecoded.
  command({"request", "1", "POST", "http://ipc.localhost/plugin%3Atest%7Cecho",
           "Content-Type: application/json\nOrigin: https://app.fenmar.example", "{\"value\":7}"});
  auto response = wait_for({"response", "1"});
  ASSERT_TRUE(response);
  EXPECT_EQ(*response, (Line{"response", "1", "200", "OK",
                             "Access-Control-Allow-Origin: *\r\nFenmar-Response: ok\r\nContent-Type: application/json",
                             "{\"a\":1}"}));
  ASSERT_EQ(recorded_.requests.size(), 1u);
  const SchemeRequest& request = recorded_.requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.uri, "http://ipc.localhost/plugin%3Atest%7Cecho");
  EXPECT_THAT(request.headers, ElementsAre(std::pair<std::string, std::string>{"Content-Type", "application/json"},
                                           std::pair<std::string, std::string>{"Origin", "https://app.fenmar.example"}));
  EXPECT_EQ(std::string(request.body.begin(), request.body.end()), "{\"value\":7}");
  // Another protocol's requests go to its own handler.
  command({"request", "2", "GET", "http://app.localhost/index.html", "", ""});
  // Compares the optional itself with the line, so a wait that ran out shows as a mismatch instead
  // of reading an empty optional.
  EXPECT_EQ(wait_for({"response", "2"}),
            (Line{"response", "2", "200", "OK", "Content-Type: text/html", "<p>"}));
  EXPECT_EQ(recorded_.requests.size(), 1u);
  EXPECT_THAT(log_of("wrong-thread"), IsEmpty());
}

TEST_F(ProtocolTest, ALateAnswerFromAnotherThreadIsCompletedOnTheWindowThread) {
  start();
  command({"request", "7", "POST", "http://ipc.localhost/plugin%3Atest%7Clater", "", "{}"});
  // Waits for the handler to have been called. Its request cannot show in the log yet, as it has
  // no answer, so the kept responder is the only sign.
  ASSERT_TRUE(pump_until([&] { return recorded_.responders.size() == 1; }));
  EXPECT_THAT(log_of("response"), IsEmpty());  // waits on its deferral
  SchemeResponse answer;
  answer.status = 404;
  answer.mime_type = "text/plain";
  answer.body = {'n', 'o'};
  // The responder moves into the worker, which becomes its only owner and destroys it on its own
  // thread. The lambda is mutable so that the captured responder can be called as a non-const
  // object.
  std::thread worker([respond = std::move(recorded_.responders[0]), answer]() mutable {
    ::Sleep(30);
    respond(answer);
    respond(answer);  // a second answer changes nothing
  });
  recorded_.responders.clear();
  // join() runs no window messages, so the worker has to get through both calls without help from
  // this thread. A responder that waited for the window thread would hang here. The answer itself
  // goes out only when wait_for() runs the messages.
  worker.join();
  EXPECT_EQ(wait_for({"response", "7"}), (Line{"response", "7", "404", "Not Found", "Content-Type: text/plain", "no"}));
  // The condition never holds, so this runs messages for the full five seconds; a second response
  // line would be in the log by then. The false it returns is expected.
  pump_until([] { return false; });  // nothing more comes
  EXPECT_EQ(log_of("response").size(), 1u);
  EXPECT_THAT(log_of("wrong-thread"), IsEmpty());
}

TEST_F(ProtocolTest, ARequestThatIsNeverAnsweredGetsAnError) {
  // The handler then neither answers nor stores the responder, so it is destroyed when the call
  // returns. That alone has to produce the 500 answer, or the page would wait for ever.
  keep_ = false;  // the handler drops its responder
  start();
  command({"request", "3", "POST", "http://ipc.localhost/plugin%3Atest%7Csilent", "", ""});
  EXPECT_EQ(wait_for({"response", "3"}),
            (Line{"response", "3", "500", "Internal Server Error", "Content-Type: text/plain", "the host gave no answer"}));
}

TEST_F(WebViewTest, WebMessagesReachTheHandlerWithTheirSender) {
  std::vector<std::pair<std::string, std::string>> messages;
  setup_.on_message = [&](std::shared_ptr<Window> window, std::string message, std::string source) {
    EXPECT_EQ(window.get(), owner_.get());
    messages.emplace_back(std::move(message), std::move(source));
  };
  start();
  // Sent by the local page before the window moved on to the remote one.
  command({"message", "http://app.localhost/index.html", "{\"cmd\":\"plugin:test|echo\"}"});
  // A message that is an object and not a string does not reach the handler: three messages are
  // sent and two are expected.
  command({"message-json", kPage, "{\"not\":\"text\"}"});
  command({"message", kPage, "second\tline\nbreak"});
  // Picks out the last of the three. The first text message came from another address and the
  // second was sent with a different verb, so once this line is there all three have been dealt
  // with.
  ASSERT_TRUE(wait_for({"delivered", "message", kPage}));
  EXPECT_THAT(messages, ElementsAre(std::pair<std::string, std::string>{"{\"cmd\":\"plugin:test|echo\"}",
                                                                        "http://app.localhost/index.html"},
                                    std::pair<std::string, std::string>{"second\tline\nbreak", kPage}));
}

TEST_F(WebViewTest, NavigateEvalAndUrl) {
  start();
  ASSERT_TRUE(view_->navigate("https://app.fenmar.example/settings?x=1"));
  EXPECT_EQ(view_->url(), "https://app.fenmar.example/settings?x=1");
  // A refused address comes back as an error naming it, and nothing is thrown.
  auto refused = view_->navigate("nonsense");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "not an address the web view can load: nonsense");

  view_->eval("window.__FENMAR_BRIDGE__.runCallback(1, {\"ok\":true})");
  // eval() may be called from any thread. The worker is joined while no messages run, so the call
  // has to hand the script over and return without waiting for the window thread, which executes
  // it during wait_for().
  std::thread worker([this] { view_->eval("console.log('from a worker')"); });
  worker.join();
  ASSERT_TRUE(wait_for({"execute", "console.log('from a worker')"}));
  EXPECT_THAT(log_of("execute"), ElementsAre(Line{"execute", "window.__FENMAR_BRIDGE__.runCallback(1, {\"ok\":true})"},
                                             Line{"execute", "console.log('from a worker')"}));
  EXPECT_THAT(log_of("wrong-thread"), IsEmpty());
}

// What the link interceptor leaves (a page's `window.open`, a sign-in pop-up) is the runtime's to
// open: the request is not marked handled.
TEST_F(WebViewTest, NewWindowRequestsAreLeftToTheRuntime) {
  start();
  command({"new-window", "https://sign-in.example/popup"});
  EXPECT_EQ(wait_for({"new-window"}), (Line{"new-window", "https://sign-in.example/popup", "opened"}));
}

// The runtime's process-failed event reaches the window, after the event, with the kind and the
// address the web view showed: the browser process (the web view is closed for good), the
// page's renderer exited or hung. A frame's renderer leaves the page shown: not reported.
TEST_F(WebViewTest, FailedProcessesAreReportedWithThePageTheyShowed) {
  start();
  // Moves the page without a call to navigate(), so the reports can only be right if they give the
  // address shown now and not the one loaded by start().
  command({"page-navigated", "https://app.fenmar.test/chat/3"});
  // The frame's renderer comes first, so if it were reported it would take the first place in
  // failures_ and the comparison would fail.
  for (const char* kind : {"frame-render-exited", "render-exited", "render-unresponsive", "browser-exited"})
    command({"process-failed", kind});
  ASSERT_TRUE(pump_until([&] { return failures_.size() == 3; }));
  // Three reports have arrived by now; the extra five seconds would let a fourth one show.
  pump_until([] { return false; });  // nothing more comes
  using F = WebProcessFailure;
  const std::string page = "https://app.fenmar.test/chat/3";
  EXPECT_EQ(failures_, (std::vector<std::pair<F, std::string>>{
                           {F::RendererExited, page}, {F::Unresponsive, page}, {F::BrowserExited, page}}));
}

TEST_F(WebViewTest, BoundsVisibilityMovesAndFocusGoToTheController) {
  start();
  view_->set_bounds(RECT{0, 0, 300, 200});
  view_->set_visible(false);
  view_->parent_moved();
  view_->focus();
  // focus() also makes the controller report that it got the focus, which counts as 1. The click
  // further down comes from the page's side and brings it to 2.
  ASSERT_TRUE(pump_until([&] { return focused_ == 1; }));
  // The last line is looked at because start() has already logged the bounds of the client area.
  EXPECT_THAT(log_of("bounds").back(), ElementsAre("bounds", "0", "0", "300", "200"));
  EXPECT_THAT(log_of("visible").back(), ElementsAre("visible", "0"));
  EXPECT_THAT(log_of("parent-moved"), ElementsAre(Line{"parent-moved"}));
  EXPECT_THAT(log_of("move-focus"), ElementsAre(Line{"move-focus", "0"}));
  command({"focus"});  // the user clicks into the page
  ASSERT_TRUE(pump_until([&] { return focused_ == 2; }));
}

TEST_F(WebViewTest, AfterCloseThePageReachesNothing) {
  int messages = 0;
  setup_.on_message = [&](std::shared_ptr<Window>, std::string, std::string) { ++messages; };
  start();
  view_->close();
  EXPECT_THAT(log_of("close"), ElementsAre(Line{"close"}));
  command({"message", kPage, "late"});
  // Runs messages for the full five seconds, so a message that still got through would have been
  // counted before the check.
  pump_until([] { return false; });
  EXPECT_EQ(messages, 0);
  EXPECT_EQ(view_->url(), "");
  EXPECT_EQ(view_->navigate(kPage).error().message, "the web view is closed");
}

struct FailureCase {
  const char* mode;
  const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.mode; }

class FailureTest : public WebViewTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, CreationFailsWithATextThatSaysWhatIsMissing) {
  mode(GetParam().mode);
  // The "script-fails" case needs a script to add: with neither scripts nor a message handler
  // nothing would be registered and creation would get past that step. create() is used because
  // start() asserts success.
  setup_.scripts = {"window.a = 1;"};
  auto created = create();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, FailureTest,
    ::testing::Values(FailureCase{"runtime-missing", "the WebView2 Runtime is not installed (HRESULT 0x80070002)"},
                      FailureCase{"runtime-missing-later", "the WebView2 Runtime is not installed (HRESULT 0x80070002)"},
                      FailureCase{"controller-fails", "the web view cannot be created (HRESULT 0x80004005)"},
                      FailureCase{"script-fails", "an initialization script cannot be added (HRESULT 0x80004005)"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
      // The mode doubles as the test's name. GoogleTest allows no hyphens there, so
      // "runtime-missing-later" becomes "runtime_missing_later".
      std::string name = info.param.mode;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(WebViewLoader, ALoaderWithoutTheEntryPointIsRefused) {
  auto entry = load_loader(FENMAR_NO_ENTRY_LOADER_DIR);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().message, "the WebView2 loader has no entry point CreateCoreWebView2EnvironmentWithOptions");
}

TEST(WebViewLoader, EnvironmentErrorsNameTheCause) {
  struct Case {
    HRESULT result;
    const char* text;
  };
  // A Win32 error keeps its number in the low 16 bits of the HRESULT, under 0x8007: file not found
  // is 2 and gives 0x80070002, product uninstalled is 1614, or 0x64E, and gives 0x8007064E.
  const Case cases[] = {
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "the WebView2 Runtime is not installed (HRESULT 0x80070002)"},
      {HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), "the WebView2 Runtime has been uninstalled (HRESULT 0x8007064E)"},
      {RPC_E_CHANGED_MODE,
       "the web view needs a single-threaded COM apartment on the window's thread (HRESULT 0x80010106)"},
      {E_ACCESSDENIED, "the web view profile folder cannot be created (HRESULT 0x80070005)"},
      {E_FAIL, "the WebView2 Runtime cannot start (HRESULT 0x80004005)"},
  };
  for (const auto& c : cases) EXPECT_EQ(environment_error(c.result), c.text);
}

// A thread of the multi-threaded apartment cannot host the runtime's objects.
TEST_F(WebViewTest, AThreadOfTheMultithreadedApartmentIsRefused) {
  std::string error;
  // A thread's apartment is settled by its first CoInitializeEx, so this needs a thread of its
  // own. The parent is made on it too, as a window belongs to the thread that created it and only
  // that thread can destroy it.
  std::thread worker([&] {
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HWND parent = make_parent();
    auto created = WebView::create(parent, owner_, setup_, definition_, kPage, {});
    error = created ? "created" : created.error().message;
    ::DestroyWindow(parent);
    ::CoUninitialize();
  });
  // After join() the worker's write to `error` is complete and can be read here.
  worker.join();
  EXPECT_EQ(error, "the web view needs a single-threaded COM apartment on the window's thread (HRESULT 0x80010106)");
}

TEST(WebViewPageSetup, ProtocolsAreHttpLocalhostHosts) {
  struct Case {
    const char* uri;
    std::optional<std::string> protocol;
  };
  const Case cases[] = {
      {"http://ipc.localhost/plugin%3Aevent%7Clisten", "ipc"},
      {"http://app.localhost/", "app"},
      {"HTTP://App.LocalHost/index.html", "app"},
      {"http://app.localhost", "app"},
      {"http://app.localhost?x", "app"},
      {"https://ipc.localhost/x", std::nullopt},
      {"http://localhost/x", std::nullopt},
      {"http://a.b.localhost/", std::nullopt},
      {"http://ipc.localhost:8080/", std::nullopt},
      {"http://evil@ipc.localhost/", std::nullopt},
      {"http://ipc.localhost.example/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol_of(c.uri), c.protocol) << c.uri;
  EXPECT_EQ(protocol_filter("ipc"), L"http://ipc.localhost/*");
}

TEST(WebViewPageSetup, ResponseHeadersCarryTheMediaTypeOnce) {
  SchemeResponse response;
  response.mime_type = "text/plain";
  EXPECT_EQ(response_headers(response), "Content-Type: text/plain");
  // A content type among the headers wins over mime_type whatever its case: the result says
  // application/json, and text/plain is not added as a second one.
  response.headers = {{"content-type", "application/json"}, {"X-A", "1"}};
  EXPECT_EQ(response_headers(response), "content-type: application/json\r\nX-A: 1");
  EXPECT_EQ(reason_phrase(405), "Method Not Allowed");
  // A status without a known phrase gives an empty text, not an error.
  EXPECT_EQ(reason_phrase(299), "");
}

TEST_F(WebViewTest, FileDragsAreReportedWithPathsAndClientPositions) {
  std::vector<WindowEvent> events;
  // The target and the dragged objects below are COM objects that start with one reference held by
  // the test, so they are given up with Release() and not with delete.
  auto* target = FileDropTarget::create(parent_, [&](WindowEvent e) { events.push_back(std::move(e)); });
  // OLE passes screen positions while the events carry client ones. With the client area's origin
  // on the screen added to each point, origin plus (10, 20) has to come back as (10, 20).
  POINT origin{0, 0};
  ::ClientToScreen(parent_, &origin);
  auto* files = new DraggedFiles({L"C:\\Users\\me\\a.txt", L"C:\\Users\\me\\\u00e9t\u00e9.png"});
  auto* text = new DraggedFiles({});
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;

  target->DragEnter(text, 0, POINTL{origin.x + 1, origin.y + 1}, &effect);  // no files: not ours
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  // The target has to remember that it turned this drag down: the move and the leave that follow
  // carry no data object to look at, and they must not be reported.
  target->DragOver(0, POINTL{origin.x + 2, origin.y + 2}, &effect);
  target->DragLeave();
  EXPECT_THAT(events, IsEmpty());

  target->DragEnter(files, 0, POINTL{origin.x + 10, origin.y + 20}, &effect);
  // Copy and move were offered at the start; the target answers with copy alone, so the source
  // does not take its files away.
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  target->DragOver(0, POINTL{origin.x + 11, origin.y + 21}, &effect);
  target->DragLeave();
  target->DragEnter(files, 0, POINTL{origin.x + 10, origin.y + 20}, &effect);
  target->Drop(files, 0, POINTL{origin.x + 30, origin.y + 40}, &effect);
  target->Release();
  files->Release();
  text->Release();

  // Enter, over and leave from the first drag, enter and drop from the second. The refused drag
  // adds nothing.
  ASSERT_EQ(events.size(), 5u);
  // The paths arrive as UTF-16 and are reported as UTF-8: the single unit 00E9 becomes the two
  // bytes C3 A9.
  const std::vector<std::string> paths = {"C:\\Users\\me\\a.txt", "C:\\Users\\me\\\xc3\xa9t\xc3\xa9.png"};
  EXPECT_EQ(events[0].kind, WindowEventKind::DragEnter);
  EXPECT_EQ(events[0].paths, paths);
  EXPECT_EQ(events[0].position, (PhysicalPosition{10, 20}));
  EXPECT_EQ(events[1].kind, WindowEventKind::DragOver);
  EXPECT_EQ(events[1].position, (PhysicalPosition{11, 21}));
  EXPECT_EQ(events[2].kind, WindowEventKind::DragLeave);
  EXPECT_EQ(events[3].kind, WindowEventKind::DragEnter);
  EXPECT_EQ(events[4].kind, WindowEventKind::DragDrop);
  EXPECT_EQ(events[4].paths, paths);
  EXPECT_EQ(events[4].position, (PhysicalPosition{30, 40}));
}

// File drops as OLE routes them: to the window under the pointer, or to the nearest of its
// ancestors that has a drop target (OLE keeps it in the window's "OleDropTargetInterface"
// property). Over the page that is one of the runtime's windows, which have a target of their own.
class DropTest : public WebViewTest {
 protected:
  void SetUp() override {
    // The window is then shown above all others, since targets are found by screen position and
    // another program's window on top would be hit instead. The flags keep its place and size, so
    // the zeros are ignored, and leave the active window as it is.
    WebViewTest::SetUp();
    ::SetWindowPos(parent_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }

  POINTL screen(POINT point) const {
    ::ClientToScreen(parent_, &point);
    return {point.x, point.y};
  }

  // Null when neither the window at that point nor an ancestor of it has a target.
  IDropTarget* target_under(POINT point) const {
    POINTL at = screen(point);
    return drop_target_at(parent_, POINT{at.x, at.y});
  }

  // A drag of `paths` entering at `from` and dropped at `to`, through the target OLE would ask;
  // the drop effect it answered.
  DWORD drag_and_drop(std::vector<std::wstring> paths, POINT from, POINT to) {
    // The target is looked up once, at `from`, and gets all three calls, so `from` and `to` have
    // to lie over the same target. Without one the drag has no effect, which is what OLE would
    // answer as well.
    IDropTarget* target = target_under(from);
    if (!target) return DROPEFFECT_NONE;
    auto* files = new DraggedFiles(std::move(paths));
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    target->DragEnter(files, MK_LBUTTON, screen(from), &effect);
    // The effect goes in as what the source allows and comes out as the target's answer, so it is
    // set anew before each call. Otherwise the next call would be offered only what the one before
    // had chosen.
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    target->DragOver(MK_LBUTTON, screen(to), &effect);
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    target->Drop(files, 0, screen(to), &effect);
    files->Release();
    return effect;
  }

  // Whether a drop target is registered on the parent itself.
  bool parent_has_target() {
    // Tries to register a second target: OLE refuses if there is one already. If it succeeds there
    // was none, and revoking it at once leaves the window as it was found. The probe needs no
    // callback, as no drag happens in between.
    auto* probe = FileDropTarget::create(parent_, nullptr);
    HRESULT second = ::RegisterDragDrop(parent_, probe);
    if (SUCCEEDED(second)) ::RevokeDragDrop(parent_);
    probe->Release();
    return second == DRAGDROP_E_ALREADYREGISTERED;
  }

  std::vector<WindowEventKind> drag_kinds() const {
    std::vector<WindowEventKind> kinds;
    for (const auto& event : drags_) kinds.push_back(event.kind);
    return kinds;
  }
};

// With drops taken by the host, the page's own drop is off, and a file dropped on the page
// reaches the window's events with its paths and the position in the client area; the parent
// keeps a target too. Without, the runtime's target takes the drop (the page keeps its drops).
TEST_F(DropTest, FilesDroppedOnThePageReachTheHostOnlyWhenTheDefinitionSays) {
  for (bool enabled : {true, false}) {
    definition_.drag_drop_enabled = enabled;
    // Each round reads its own log only. The view of the round before was closed and reset at the
    // end of the loop, so it writes nothing into the new one. In the first round there may be no
    // file, which is not an error here.
    std::filesystem::remove(folder_ / "log.txt");
    drags_.clear();
    start();
    // The runtime's window has a target of its own in both rounds; the setting decides only
    // whether the host takes its place.
    EXPECT_THAT(log_of("page-window"), ElementsAre(Line{"page-window", "drop-target"}));
    DWORD effect = drag_and_drop({L"C:\\Users\\me\\a.txt", L"C:\\Users\\me\\\u00e9t\u00e9.png"}, {120, 80}, {200, 150});
    if (enabled) {
      EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
      EXPECT_THAT(log_of("runtime-drop"), IsEmpty());
      ASSERT_THAT(drag_kinds(), ElementsAre(WindowEventKind::DragEnter, WindowEventKind::DragOver, WindowEventKind::DragDrop));
      const std::vector<std::string> paths = {"C:\\Users\\me\\a.txt", "C:\\Users\\me\\\xc3\xa9t\xc3\xa9.png"};
      EXPECT_EQ(drags_[0].paths, paths);
      EXPECT_EQ(drags_[0].position, (PhysicalPosition{120, 80}));
      EXPECT_EQ(drags_[2].paths, paths);
      EXPECT_EQ(drags_[2].position, (PhysicalPosition{200, 150}));
      EXPECT_THAT(log_of("external-drop"), ElementsAre(Line{"external-drop", "0"}));
    } else {
      EXPECT_THAT(drags_, IsEmpty());
      EXPECT_THAT(log_of("runtime-drop"), ElementsAre(Line{"runtime-drop", "enter"}, Line{"runtime-drop", "over"},
                                                      Line{"runtime-drop", "drop"}));
      EXPECT_THAT(log_of("external-drop"), IsEmpty());
    }
    // Checked while the view is still open, because closing it takes the parent's target away.
    EXPECT_EQ(parent_has_target(), enabled) << enabled;
    view_->close();
    view_.reset();
  }
}

// The runtime may make its page window anew (another renderer process) while a page loads, and
// makes all of them anew with a new web view (after its browser process ended): the drop still
// reaches the host. Once closed, nothing of the host's is left registered.
TEST_F(DropTest, DropsFollowTheRuntimesNewWindowsUntilTheWebViewCloses) {
  definition_.drag_drop_enabled = true;
  start();
  // The last field makes the runtime replace its page window during the navigation, so the log
  // shows two page windows: one from start() and this one.
  command({"navigation", "https://app.fenmar.example/other", "new-window"});
  ASSERT_TRUE(wait_for({"navigation"}));
  EXPECT_THAT(log_of("page-window"), ElementsAre(Line{"page-window", "drop-target"}, Line{"page-window", "drop-target"}));
  drag_and_drop({L"C:\\a.txt"}, {50, 60}, {70, 80});
  view_->close();
  // start() creates the new view first and only then assigns it to view_, which destroys the old,
  // closed one. The old view's destruction must therefore leave alone the targets the new one has
  // just registered on the same parent.
  start();  // a new web view in the same window
  drag_and_drop({L"C:\\b.txt"}, {300, 200}, {310, 210});
  EXPECT_THAT(log_of("runtime-drop"), IsEmpty());
  using K = WindowEventKind;
  // Three events for each drag, so 2 and 5 are the drops before and after the change of web view.
  ASSERT_THAT(drag_kinds(), ElementsAre(K::DragEnter, K::DragOver, K::DragDrop, K::DragEnter, K::DragOver, K::DragDrop));
  EXPECT_EQ(drags_[2].paths, std::vector<std::string>{"C:\\a.txt"});
  EXPECT_EQ(drags_[2].position, (PhysicalPosition{70, 80}));
  EXPECT_EQ(drags_[5].paths, std::vector<std::string>{"C:\\b.txt"});
  EXPECT_EQ(drags_[5].position, (PhysicalPosition{310, 210}));

  view_->close();
  EXPECT_FALSE(parent_has_target());
  // The lookup also goes through the ancestors, so null means that nothing is left from the window
  // at that point up.
  EXPECT_EQ(target_under({120, 80}), nullptr);
}

// The runtime's page window may belong to its browser process. RegisterDragDrop refuses a window
// of another process and its target is not ours to revoke: the host leaves such a window alone,
// says so once in the log, and still takes the drops over the windows of its own process.
TEST_F(DropTest, AWindowOfAnotherProcessKeepsItsOwnTargetAndIsLoggedOnce) {
  std::vector<std::string> warnings;
  log::set_max_level(log::Level::Warn);
  // set_sink() hands back the sink it replaces. It is kept and put back at the end, as the new one
  // writes into a local of this test.
  auto previous_sink = log::set_sink([&](const log::Record& record) { warnings.emplace_back(record.message); });
  definition_.drag_drop_enabled = true;
  start();
  HWND runtime_window = ::FindWindowExW(parent_, nullptr, L"StandinWebView", nullptr);
  ASSERT_TRUE(runtime_window);
  const fs::path ready = folder_ / "foreign-window.txt";
  // The window handle is passed as a decimal number, since handles of windows are valid across
  // processes. The paths are in quotes so that spaces in them do not split the arguments.
  std::wstring line = std::wstring(L"\"") + FENMAR_FOREIGN_WINDOW + L"\" " +
                      std::to_wstring(reinterpret_cast<INT_PTR>(runtime_window)) + L" 100 100 \"" + ready.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
  // constant.
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  HWND foreign = nullptr;
  EXPECT_TRUE(pump_until([&] {
    long long handle = 0;
    // Until the other process has written its window's handle the file is missing or holds no
    // number; the read then fails and `foreign` stays null, so the wait goes on.
    if (std::ifstream(ready) >> handle) foreign = reinterpret_cast<HWND>(static_cast<INT_PTR>(handle));
    return foreign != nullptr;
  }));
  if (foreign) {
    // Two navigations, so that the host meets the foreign window more than once; the list of
    // warnings must still hold a single entry.
    command({"navigation", "https://app.fenmar.example/a"});
    command({"navigation", "https://app.fenmar.example/b"});
    ASSERT_TRUE(wait_for({"navigation", "https://app.fenmar.example/b"}));
    EXPECT_EQ(warnings, std::vector<std::string>{"file drops over the web view's window ForeignPage stay the runtime's: "
                                                 "it belongs to process " +
                                                 std::to_string(process.dwProcessId)});
    EXPECT_NE(::GetPropW(foreign, L"OleDropTargetInterface"), nullptr);  // the other process's, untouched
    POINTL over_foreign = screen({50, 50});
    // Makes sure that the point really lies over the foreign window and not over one beside or
    // above it. The drag below starts at (300, 200), over a window of this process.
    HWND under = window_at(parent_, POINT{over_foreign.x, over_foreign.y});
    wchar_t name[64] = {};
    ::GetClassNameW(under, name, 64);
    EXPECT_EQ(under, foreign) << narrow(name);
    drag_and_drop({L"C:\\c.txt"}, {300, 200}, {310, 210});
    EXPECT_THAT(drag_kinds(), ElementsAre(WindowEventKind::DragEnter, WindowEventKind::DragOver, WindowEventKind::DragDrop));
  }
  view_->close();  // the runtime's windows go, and the foreign one with them: its process ends
  // Destroying the foreign window lets its process finish by itself. If that takes more than five
  // seconds it is ended here, so that no process outlives the test.
  if (::WaitForSingleObject(process.hProcess, 5000) != WAIT_OBJECT_0) ::TerminateProcess(process.hProcess, 1);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  log::set_sink(std::move(previous_sink));
  log::set_max_level(log::Level::Off);
}

}  // namespace
}  // namespace fenmar::host::win32
