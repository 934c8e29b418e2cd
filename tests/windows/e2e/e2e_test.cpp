// The Windows program end to end under Wine, on the stand-in web view runtime: start-up and its
// fatal paths, the page bridge on both transports, deep links and the hand-off, and the window
// state across restarts. What the program does is read from the outside: its windows, its exit
// status and standard error, the stand-in's log (navigations, scripts, answers) and the state
// file. Each case has the counterpart on Linux named in README.md.
#include "tests/windows/e2e/harness.h"

#include <shellapi.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fenmar::e2e {
namespace {

using nlohmann::json;

constexpr size_t kKeyLength = 20;

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program left over from an earlier case would take this one's hand-offs.
    ASSERT_EQ(::FindWindowW(kMainClass, nullptr), nullptr) << "a program of an earlier test still runs";
    std::error_code ignored;
    fs::remove(state_file(), ignored);
  }

  std::unique_ptr<Program> launch(LaunchOptions options = {}) {
    auto program = std::make_unique<Program>(standin_, options);
    EXPECT_TRUE(program->started()) << "cannot start " << options.program.value_or(program_path()).string();
    return program;
  }

  // Starts the first instance and waits until `main` exists and its first page is asked for.
  // The stand-in's log goes on across the launches of a test: only this launch's lines count.
  HWND start(std::vector<std::string> args = {}) { return start_with(LaunchOptions{.args = std::move(args)}); }
  HWND start_with(LaunchOptions options) {
    size_t earlier = standin_.log().size();
    first_ = launch(std::move(options));
    HWND main = first_->wait_for_window(kMainClass);
    EXPECT_NE(main, nullptr) << "no main window; stderr: " << first_->stderr_text();
    EXPECT_TRUE(wait_until([&] {
      auto log = standin_.log();
      return std::any_of(log.begin() + static_cast<long>(std::min(earlier, log.size())), log.end(),
                         [](const Line& l) { return l[0] == "navigate"; });
    }, 20s)) << "no navigation; stderr: " << first_->stderr_text();
    return main;
  }

  // A later launch with these arguments: it hands them over and ends with status 0.
  void launch_second(std::vector<std::string> args) {
    auto second = launch(LaunchOptions{.args = std::move(args)});
    auto status = second->wait_exit(30s);
    ASSERT_TRUE(status) << "the second launch is still running";
    EXPECT_EQ(*status, 0u) << second->stderr_text();
    EXPECT_EQ(second->stderr_text(), "");
  }

  void close_and_wait(HWND main) {
    ASSERT_TRUE(first_);
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    auto status = first_->wait_exit(30s);
    ASSERT_TRUE(status) << "still running after WM_CLOSE";
    EXPECT_EQ(*status, 0u) << first_->stderr_text();
    first_.reset();
  }

  std::vector<std::string> navigations() const {
    std::vector<std::string> out;
    for (const auto& line : standin_.lines("navigate")) out.push_back(line.at(1));
    return out;
  }

  bool wait_for_navigation(const std::string& address) const {
    return standin_.wait_for([&](const Line& l) { return l.size() == 2 && l[0] == "navigate" && l[1] == address; })
        .has_value();
  }

  // Hand-offs are handled in order: once a marker launch has navigated, whatever the earlier
  // ones asked for has been asked for too.
  void settle() {
    const std::string marker = "/marker-" + std::to_string(++markers_);
    // Not a sole link (which is asked for twice, by the facility's event and the hand-off scan):
    // a switch before it makes one navigation.
    launch_second({"--marker", "fenmar://marker" + marker});
    ASSERT_TRUE(wait_for_navigation(app_origin() + marker)) << "the marker launch did not navigate";
  }

  ScratchFolder scratch_;
  Standin standin_{scratch_.path() / "standin"};
  std::unique_ptr<Program> first_;
  int markers_ = 0;
};

// --- Start-up ---------------------------------------------------------------------------------

using Startup = E2eTest;

std::string window_title(HWND window) {
  wchar_t title[256] = {};
  ::GetWindowTextW(window, title, 256);
  return narrow(title);
}

TEST_F(Startup, OpensMainCentredAtItsSizeOnTheApplicationOrigin) {
  HWND main = start();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(navigations(), std::vector<std::string>{app_origin() + "/"});

  Box client = client_box(main);
  EXPECT_EQ(client.width, 1400);
  EXPECT_EQ(client.height, 900);
  EXPECT_EQ(window_title(main), "Fenmar");
  EXPECT_TRUE(::IsWindowVisible(main));
  EXPECT_FALSE(::IsZoomed(main));
  EXPECT_FALSE(::IsIconic(main));
  EXPECT_TRUE(wait_until([&] { return ::GetForegroundWindow() == main; }, 5s)) << "main is not in front";

  // Centred on the work area (up to the odd pixel of a halved difference).
  RECT area = work_area();
  Box outer = outer_box(main);
  EXPECT_NEAR(outer.x + outer.width / 2.0, (area.left + area.right) / 2.0, 1.0) << describe(outer);
  EXPECT_NEAR(outer.y + outer.height / 2.0, (area.top + area.bottom) / 2.0, 1.0) << describe(outer);

  // The web view fills the client area.
  auto bounds = standin_.lines("bounds");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back(), (Line{"bounds", "0", "0", "1400", "900"}));
}

TEST_F(Startup, TheWebViewIsSetUpBeforeTheFirstPageLoads) {
  HWND main = start();
  ASSERT_NE(main, nullptr);
  auto log = standin_.log();

  // The profile (cookies, storage) in the application's folder below the local app data.
  auto environment = standin_.lines("environment");
  ASSERT_EQ(environment.size(), 1u);
  EXPECT_EQ(environment[0].at(1), narrow((local_app_data() / widen(identifier())).wstring()));

  // The local content and the bridge's protocol are served.
  std::vector<Line> filters = standin_.lines("filter");
  std::sort(filters.begin(), filters.end());
  EXPECT_EQ(filters, (std::vector<Line>{{"filter", "http://app.localhost/*", "0"},
                                        {"filter", "http://ipc.localhost/*", "0"}}));

  // The scripts in their order, all registered before the first navigation: the bridge object
  // first, the transport with the key, the link interceptor, the native channel last.
  auto position = [&](const std::string& marker) {
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i][0] == "script" && log[i].at(2).find(marker) != std::string::npos) return static_cast<long>(i);
    return -1L;
  };
  long object = position("'isFenmarDesktop'");
  long transport = position("const KEY = '");
  long interceptor = position("getter(HTMLAnchorElement.prototype, 'target')");
  long channel = position("window.chrome && window.chrome.webview");
  long navigation = std::find_if(log.begin(), log.end(), [](const Line& l) { return l[0] == "navigate"; }) - log.begin();
  EXPECT_GE(object, 0);
  EXPECT_LT(object, transport);
  EXPECT_LT(transport, interceptor);
  EXPECT_LT(interceptor, channel);
  EXPECT_LT(channel, navigation);
  auto scripts = standin_.lines("script");
  ASSERT_FALSE(scripts.empty());
  EXPECT_NE(scripts.back().at(2).find("window.chrome && window.chrome.webview"), std::string::npos);
  for (size_t i = 0; i < scripts.size(); ++i) EXPECT_EQ(scripts[i].at(1), std::to_string(i + 1));
  EXPECT_TRUE(standin_.lines("wrong-thread").empty());
  // No zoom by keys or wheel and no developer tools, as the window's configuration says.
  auto settings = standin_.lines("setting");
  EXPECT_NE(std::find(settings.begin(), settings.end(), Line{"setting", "IsZoomControlEnabled", "0"}), settings.end());
  EXPECT_NE(std::find(settings.begin(), settings.end(), Line{"setting", "AreDevToolsEnabled", "0"}), settings.end());
}

TEST_F(Startup, TheWindowCannotBeMadeSmallerThan1024By700ButCanGrow) {
  HWND main = start();
  ASSERT_NE(main, nullptr);
  Box outer = outer_box(main);
  Box client = client_box(main);
  int frame_width = outer.width - client.width;
  int frame_height = outer.height - client.height;

  ::SetWindowPos(main, nullptr, 0, 0, 600 + frame_width, 400 + frame_height, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_TRUE(wait_until([&] {
    Box now = client_box(main);
    return now.width == 1024 && now.height == 700;
  }, 5s)) << "after asking for 600x400: " << describe(client_box(main));

  ::SetWindowPos(main, nullptr, 0, 0, 1200 + frame_width, 780 + frame_height, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_TRUE(wait_until([&] {
    Box now = client_box(main);
    return now.width == 1200 && now.height == 780;
  }, 5s)) << "after asking for 1200x780: " << describe(client_box(main));
  // The web view follows.
  EXPECT_TRUE(standin_.wait_for([](const Line& l) { return l == Line{"bounds", "0", "0", "1200", "780"}; }));
}

// Whether the notification area holds the icon: it modifies only icons it has.
bool tray_has(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = 1;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST_F(Startup, ClosingMainEndsWithStatusZeroAndTakesTheTrayIconAlong) {
  HWND main = start();
  ASSERT_NE(main, nullptr);
  HWND tray = first_->wait_for_window(kTrayClass);
  ASSERT_NE(tray, nullptr) << "no tray window";
  EXPECT_TRUE(tray_has(tray));

  close_and_wait(main);
  EXPECT_FALSE(::IsWindow(main));
  EXPECT_FALSE(tray_has(tray));
  // The web view was closed before its window went.
  EXPECT_EQ(standin_.lines("close").size(), 1u);
  // The instance is free: the next launch is a first instance with a window of its own.
  HWND again = start();
  EXPECT_NE(again, nullptr);
  EXPECT_NE(again, main);
}

// Another program (or an installer) asks the window to close while the runtime still starts:
// the program ends as if main had been closed once up, not with a start-up failure.
TEST_F(Startup, AWindowClosedWhileTheWebViewStartsEndsTheProgramWithStatusZero) {
  standin_.set_mode("slow-environment");
  first_ = launch();
  HWND main = first_->wait_for_window(kMainClass);
  ASSERT_NE(main, nullptr) << first_->stderr_text();
  ASSERT_TRUE(standin_.wait_for([](const Line& l) { return l[0] == "environment"; }));
  EXPECT_TRUE(standin_.lines("controller").empty()) << "the runtime was not slow";
  ::PostMessageW(main, WM_CLOSE, 0, 0);
  auto status = first_->wait_exit(30s);
  ASSERT_TRUE(status) << "still running after WM_CLOSE";
  EXPECT_EQ(*status, 0u);
  EXPECT_EQ(first_->stderr_text(), "");
  EXPECT_FALSE(::IsWindow(main));
  // The web view, once made, was closed with its window.
  EXPECT_EQ(standin_.lines("close").size(), 1u);
  first_.reset();
}

// The processes behind the web view failing (the stand-in raises the runtime's event): a
// renderer that exited or hangs is reloaded on the page `main` was on; an exited browser process
// (the runtime closes the web view for good) gives a new web view made the same way (profile,
// scripts, filters) on that page. A fourth failure within the minute leaves the web view as it
// is; the window stays, and closing it ends the program with status 0.
TEST_F(Startup, AFailedWebProcessBringsMainsPageBackAtMostThreeTimesAMinute) {
  HWND main = start();
  ASSERT_NE(main, nullptr);
  launch_second({"--page", "fenmar://x/chat/5"});
  const std::string page = app_origin() + "/chat/5";
  ASSERT_TRUE(wait_for_navigation(page));
  const size_t scripts = standin_.lines("script").size();
  const size_t filters = standin_.lines("filter").size();
  ASSERT_GT(scripts, 0u);
  size_t shown = navigations().size();
  auto shown_again = [&] {
    return wait_until([&] { return navigations().size() == shown + 1; }, 10s) && navigations().back() == page;
  };

  standin_.command({"process-failed", "render-exited"});
  EXPECT_TRUE(shown_again()) << first_->stderr_text();
  shown = navigations().size();

  standin_.command({"process-failed", "browser-exited"});
  EXPECT_TRUE(shown_again()) << first_->stderr_text();
  shown = navigations().size();
  EXPECT_EQ(standin_.lines("environment").size(), 2u);
  EXPECT_EQ(standin_.lines("close").size(), 1u);
  EXPECT_EQ(standin_.lines("script").size(), 2 * scripts);
  EXPECT_EQ(standin_.lines("filter").size(), 2 * filters);

  standin_.command({"process-failed", "render-unresponsive"});
  EXPECT_TRUE(shown_again()) << first_->stderr_text();
  shown = navigations().size();

  // The fourth within the minute: nothing more.
  standin_.command({"process-failed", "browser-exited"});
  ASSERT_TRUE(wait_until([&] { return standin_.lines("process-failed").size() == 4; }, 10s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(navigations().size(), shown);
  EXPECT_EQ(standin_.lines("environment").size(), 2u);
  EXPECT_TRUE(::IsWindow(main));
  close_and_wait(main);
}

TEST_F(Startup, EveryPathOnTheLocalContentOriginGivesTheLoadingPage) {
  HWND main = start();
  ASSERT_NE(main, nullptr);
  const std::vector<std::string> addresses = {"http://app.localhost/", "http://app.localhost/index.html",
                                              "http://app.localhost/deep/nested/page?x=1#y"};
  std::vector<Line> answers;
  for (size_t i = 0; i < addresses.size(); ++i) {
    std::string id = "local-" + std::to_string(i);
    standin_.command({"request", id, "GET", addresses[i], "", ""});
    auto answer = standin_.wait_for([&](const Line& l) { return l[0] == "response" && l.at(1) == id; });
    ASSERT_TRUE(answer) << addresses[i];
    answers.push_back(*answer);
  }
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(addresses[i]);
    ASSERT_EQ(answers[i].size(), 6u);
    EXPECT_EQ(answers[i][2], "200");
    EXPECT_NE(answers[i][4].find("Content-Type: text/html"), std::string::npos) << answers[i][4];
    EXPECT_NE(answers[i][5].find("<html"), std::string::npos);
    EXPECT_EQ(answers[i][5], answers[0][5]);
  }
  // Another name below localhost is not the local content.
  standin_.command({"request", "other", "GET", "http://elsewhere.localhost/", "", ""});
  EXPECT_TRUE(standin_.wait_for([](const Line& l) { return l == Line{"response", "other", "unfiltered"}; }));
}

// --- The fatal start-up paths -----------------------------------------------------------------

using FatalStartup = E2eTest;

TEST_F(FatalStartup, WithoutTheLoaderBesideItTheProgramEndsWithStatus101) {
  // The program alone, in a folder without WebView2Loader.dll.
  fs::path lonely = scratch_.path() / "lonely" / "fenmar-desktop.exe";
  fs::create_directories(lonely.parent_path());
  fs::copy_file(program_path(), lonely);
  auto program = launch(LaunchOptions{.program = lonely});
  auto status = program->wait_exit(30s);
  ASSERT_TRUE(status) << "still running without the loader";
  EXPECT_EQ(*status, 101u);
  EXPECT_EQ(program->stderr_text(),
            "Failed to setup app: the WebView2 loader is missing: WebView2Loader.dll is not in the program's "
            "folder\r\n");
  EXPECT_TRUE(standin_.log().empty());
  // The instance objects went with it: the real program starts as the first instance.
  EXPECT_NE(start(), nullptr);
}

TEST_F(FatalStartup, WithoutTheRuntimeTheProgramEndsWithStatus101) {
  standin_.set_mode("runtime-missing");
  auto program = launch();
  // With a standard error the text goes there alone: no message box at any time.
  bool box = false;
  std::optional<DWORD> status;
  wait_until([&] {
    box = box || program->find_window(L"#32770") != nullptr;
    status = program->wait_exit(0ms);
    return status.has_value();
  }, 30s);
  ASSERT_TRUE(status) << "still running without the runtime";
  EXPECT_FALSE(box) << "a message box although the program has a standard error";
  EXPECT_EQ(*status, 101u);
  EXPECT_EQ(program->stderr_text(),
            "Failed to setup app: the WebView2 Runtime is not installed (HRESULT 0x80070002)\r\n");
  EXPECT_TRUE(navigations().empty());
}

// Microsoft's loader from the WebView2 SDK beside the released program, and no runtime: what the
// loader answers decides the text.
TEST_F(FatalStartup, BesideMicrosoftsLoaderWithoutARuntimeTheProgramEndsWithStatus101) {
  fs::path folder = scratch_.path() / "sdk-loader";
  fs::create_directories(folder);
  fs::copy_file(program_path(), folder / "fenmar-desktop.exe");
  fs::copy_file(fs::path(widen(FENMAR_SDK_LOADER)), folder / "WebView2Loader.dll");
  auto program = launch(LaunchOptions{.program = folder / "fenmar-desktop.exe"});
  auto status = program->wait_exit(30s);
  ASSERT_TRUE(status) << "still running beside Microsoft's loader";
  EXPECT_EQ(*status, 101u);
  EXPECT_EQ(program->stderr_text(),
            "Failed to setup app: the WebView2 Runtime is not installed (HRESULT 0x80070002)\r\n");
  EXPECT_TRUE(standin_.log().empty());
}

// Started from Explorer or the Start menu, the program has no standard error: the same text in a
// message box titled "Fenmar", and the status once the box is closed.
TEST_F(FatalStartup, WithoutAStandardErrorTheFailureIsShownInAMessageBox) {
  standin_.set_mode("runtime-missing");
  auto program = launch(LaunchOptions{.args = {}, .program = {}, .without_standard_error = true});
  HWND box = program->wait_for_window(L"#32770", 30s);
  ASSERT_NE(box, nullptr) << "no message box";
  // The box's window exists a moment before its title and text are set.
  wait_until([&] { return !message_box_text(box).empty(); }, 10s);
  EXPECT_EQ(window_title(box), "Fenmar");
  EXPECT_EQ(message_box_text(box), "Failed to setup app: the WebView2 Runtime is not installed (HRESULT 0x80070002)");
  EXPECT_FALSE(program->wait_exit(300ms)) << "ended before the box was closed";
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  auto status = program->wait_exit(30s);
  ASSERT_TRUE(status) << "still running after the box was closed";
  EXPECT_EQ(*status, 101u);
}

// --- The page bridge --------------------------------------------------------------------------

class Bridge : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    main_ = start_with(first_launch());
    ASSERT_NE(main_, nullptr);
    key_ = invoke_key();
    ASSERT_EQ(key_.size(), kKeyLength);
  }

  // How the program of the case is started.
  virtual LaunchOptions first_launch() const { return {}; }

  // The invoke key as the transport script the program registered holds it.
  std::string invoke_key() const {
    for (const auto& line : standin_.lines("script")) {
      const std::string& text = line.at(2);
      auto at = text.find("const KEY = '");
      if (at == std::string::npos) continue;
      at += 13;
      auto end = text.find('\'', at);
      if (end != std::string::npos) return text.substr(at, end - at);
    }
    return {};
  }

  // A call on the native channel, from the document at `source`.
  void post_message(const std::string& source, const std::string& cmd, uint32_t callback, const std::string& key,
                    const json& payload = json::object()) {
    json message = {{"cmd", cmd},      {"callback", callback}, {"error", callback + 1},
                    {"payload", payload}, {"options", json::object()}, {"__FENMAR_INVOKE_KEY__", key}};
    standin_.command({"message", source, message.dump()});
  }

  // A call as a POST to http://ipc.localhost/<command> from `origin`; with `worker` ("shared",
  // "service") from a worker of the page.
  void post_request(const std::string& id, const std::string& origin, const std::string& encoded_cmd,
                    uint32_t callback, const std::string& key, const json& payload = json::object(),
                    const std::string& worker = "") {
    std::string headers = "Content-Type: application/json\nFenmar-Callback: " + std::to_string(callback) +
                          "\nFenmar-Error: " + std::to_string(callback + 1) + "\nFenmar-Invoke-Key: " + key +
                          "\nOrigin: " + origin;
    Line request = worker.empty() ? Line{"request"} : Line{"worker-request", worker};
    request.insert(request.end(), {id, "POST", "http://ipc.localhost/" + encoded_cmd, headers, payload.dump()});
    standin_.command(request);
  }

  std::optional<Line> wait_for_response(const std::string& id) const {
    return standin_.wait_for([&](const Line& l) { return l[0] == "response" && l.at(1) == id; });
  }
  std::optional<Line> wait_for_script(const std::string& script) const {
    return standin_.wait_for([&](const Line& l) { return l.size() == 2 && l[0] == "execute" && l[1] == script; });
  }
  static std::string callback(uint32_t id, const std::string& value) {
    return "window.__FENMAR_BRIDGE__.runCallback(" + std::to_string(id) + ", " + value + ")";
  }

  HWND main_ = nullptr;
  std::string key_;
};

TEST_F(Bridge, AGrantedLocalCallIsAnsweredOnBothTransports) {
  const std::string expected = "\"" + version() + "\"";
  post_message("http://app.localhost/index.html", "plugin:app|version", 10, key_);
  EXPECT_TRUE(wait_for_script(callback(10, expected))) << "no answer to the message";

  post_request("post", "http://app.localhost", "plugin%3Aapp%7Cversion", 20, key_);
  auto answer = wait_for_response("post");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 6u) << answer->at(2);
  EXPECT_EQ((*answer)[2], "200");
  EXPECT_EQ((*answer)[5], expected);
  // Readable by the page (CORS) and marked as a success.
  EXPECT_NE((*answer)[4].find("Access-Control-Allow-Origin: *"), std::string::npos) << (*answer)[4];
  EXPECT_NE((*answer)[4].find("Fenmar-Response: ok"), std::string::npos) << (*answer)[4];
  // The POST was answered as the response, not as a script.
  for (const auto& line : standin_.lines("execute")) EXPECT_EQ(line.at(1).find("runCallback(20"), std::string::npos);
}

TEST_F(Bridge, TheApplicationOriginIsRefusedTheCommand) {
  const std::string refusal = "\"Command plugin:app|version not allowed by ACL\"";
  post_message(app_origin() + "/", "plugin:app|version", 30, key_);
  EXPECT_TRUE(wait_for_script(callback(31, refusal))) << "no refusal of the message";

  post_request("refused", app_origin(), "plugin%3Aapp%7Cversion", 40, key_);
  auto answer = wait_for_response("refused");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 6u) << answer->at(2);
  // Answered, as the page's rejection.
  EXPECT_EQ((*answer)[2], "200");
  EXPECT_NE((*answer)[4].find("Fenmar-Response: error"), std::string::npos) << (*answer)[4];
  EXPECT_EQ((*answer)[5], "Command plugin:app|version not allowed by ACL");
  // Nothing was answered as a success.
  for (const auto& line : standin_.lines("execute")) EXPECT_EQ(line.at(1).find("runCallback(30,"), std::string::npos);
}

TEST_F(Bridge, MessagesWithAWrongKeyAreNeverAnswered) {
  std::string wrong = key_;
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  post_message("http://app.localhost/", "plugin:app|version", 50, wrong);
  post_message("http://app.localhost/", "plugin:app|version", 60, "");
  post_request("wrong", "http://app.localhost", "plugin%3Aapp%7Cversion", 70, wrong);
  // Handled in order: once the good call is answered the bad ones have been seen.
  post_message("http://app.localhost/", "plugin:app|version", 80, key_);
  ASSERT_TRUE(wait_for_script(callback(80, "\"" + version() + "\"")));
  auto answer = wait_for_response("wrong");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 6u);
  EXPECT_EQ((*answer)[2], "403");
  EXPECT_EQ((*answer)[5], "");
  EXPECT_EQ((*answer)[4].find("Access-Control-Allow-Origin"), std::string::npos) << (*answer)[4];
  for (const auto& line : standin_.lines("execute")) {
    for (const char* id : {"(50,", "(51,", "(60,", "(61,", "(70,", "(71,"})
      EXPECT_EQ(line.at(1).find(std::string("runCallback") + id), std::string::npos) << line.at(1);
  }
}

// A call that reaches the program as a POST and again on the native channel (what the transport
// does when a POST fails after the program has it) runs once and is answered on both.
TEST_F(Bridge, ACallArrivingOnBothTransportsRunsOnce) {
  const std::string local = "http://app.localhost/index.html";
  post_message(local, "plugin:event|listen", 90, key_,
               {{"event", "e2e:once"}, {"target", {{"kind", "Any"}}}, {"handler", 900}});
  ASSERT_TRUE(standin_.wait_for([](const Line& l) { return l[0] == "execute" && l.at(1).starts_with(
                                                        "window.__FENMAR_BRIDGE__.runCallback(90, "); }))
      << "the listener was not registered";

  const json emit = {{"event", "e2e:once"}, {"payload", "x"}};
  post_request("emit", "http://app.localhost", "plugin%3Aevent%7Cemit", 100, key_, emit);
  auto answer = wait_for_response("emit");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 6u) << answer->at(2);
  EXPECT_EQ((*answer)[2], "200");
  EXPECT_NE((*answer)[4].find("Fenmar-Response: ok"), std::string::npos) << (*answer)[4];
  EXPECT_EQ((*answer)[5], "null");
  // The copy, with the same ids, after the POST was answered.
  post_message(local, "plugin:event|emit", 100, key_, emit);
  // Handled in order: once this call is answered the copy has been handled.
  post_message(local, "plugin:app|version", 110, key_);
  ASSERT_TRUE(wait_for_script(callback(110, "\"" + version() + "\"")));

  size_t deliveries = 0, copy_answers = 0;
  for (const auto& line : standin_.lines("execute")) {
    if (line.at(1).find("{ event: 'e2e:once', payload: \"x\" }") != std::string::npos) ++deliveries;
    if (line.at(1) == callback(100, "null")) ++copy_answers;
    EXPECT_EQ(line.at(1).find("runCallback(101,"), std::string::npos) << line.at(1);
  }
  EXPECT_EQ(deliveries, 1u) << "the event was emitted more than once";
  EXPECT_EQ(copy_answers, 1u) << "the copy did not get the first arrival's answer";
}

// Files dropped on the page from another program (the shell) go to the program, not to the
// page: the page's listener of the window's drag-drop event gets the paths and the position in
// the client area, the drag's source learns that the drop was taken, and the runtime's own drop
// target over the page is never asked.
TEST_F(Bridge, FilesDroppedOnThePageReachTheDragDropListener) {
  post_message("http://app.localhost/index.html", "plugin:event|listen", 120, key_,
               {{"event", "fenmar-host://drag-drop"}, {"target", {{"kind", "Any"}}}, {"handler", 1200}});
  ASSERT_TRUE(standin_.wait_for([](const Line& l) {
    return l[0] == "execute" && l.at(1).starts_with("window.__FENMAR_BRIDGE__.runCallback(120, ");
  })) << "the listener was not registered";

  standin_.command({"os-drop", "700", "450", "C:\\Users\\me\\notes.txt", "C:\\Users\\me\\photo 1.png"});
  EXPECT_EQ(standin_.wait_for([](const Line& l) { return l[0] == "os-drop"; }), (Line{"os-drop", "copy"}));
  const json payload = {{"paths", {"C:\\Users\\me\\notes.txt", "C:\\Users\\me\\photo 1.png"}},
                        {"position", {{"x", 700}, {"y", 450}}}};
  const std::string delivery = "event: 'fenmar-host://drag-drop', payload: " + payload.dump() + " }";
  EXPECT_TRUE(standin_.wait_for([&](const Line& l) {
    return l[0] == "execute" && l.at(1).find(delivery) != std::string::npos;
  })) << delivery;
  EXPECT_TRUE(standin_.lines("runtime-drop").empty());
}

// On a runtime that knows request source kinds, the requests of the page's workers reach the
// program as the page's own do: a shared worker's call, and a service worker's fetch of the
// local content.
class WorkerBridge : public Bridge {
 protected:
  void SetUp() override {
    standin_.set_mode("webview-22");
    Bridge::SetUp();
  }
};

TEST_F(WorkerBridge, AWorkersRequestsReachTheProgram) {
  post_request("shared", "http://app.localhost", "plugin%3Aapp%7Cversion", 130, key_, json::object(), "shared");
  standin_.command({"worker-request", "service", "service", "GET", "http://app.localhost/sw.js", "", ""});
  auto call = wait_for_response("shared");
  auto fetched = wait_for_response("service");
  ASSERT_TRUE(call && fetched);
  ASSERT_EQ(call->size(), 6u) << call->at(2);
  EXPECT_EQ((*call)[2], "200");
  EXPECT_EQ((*call)[5], "\"" + version() + "\"");
  ASSERT_EQ(fetched->size(), 6u) << fetched->at(2);
  EXPECT_EQ((*fetched)[2], "200");
  EXPECT_NE((*fetched)[5].find("<html"), std::string::npos);
  EXPECT_EQ(standin_.lines("filter-with-source-kinds").size(), 2u);
}

// --- The self-update --------------------------------------------------------------------------

// Adds a certificate (DER) to the user's ROOT store, where the update's HTTPS client looks.
bool trust_in_root_store(const std::string& der) {
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (!store) return false;
  BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                  static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                  nullptr);
  ::CertCloseStore(store, 0);
  return added;
}

// The update commands as a granted page sends them, against the application origin's host as
// update.sh serves it: the answers are files in its folder, and it logs every request there.
class Update : public Bridge {
 protected:
  static constexpr const char* kPackage = "Fenmar_0.2.0_x64_en-US.msi";
  static constexpr const char* kSetup = "Fenmar_0.2.0_x64-setup.exe";
  static constexpr const char* kLocal = "http://app.localhost/index.html";

  void SetUp() override {
    const char* answers = std::getenv("FENMAR_TEST_UPDATE_ANSWERS");
    const char* ca = std::getenv("FENMAR_TEST_CA");
    if (!answers || !ca) GTEST_SKIP() << "run by tests/windows/e2e/update.sh";
    answers_ = fs::path(widen(answers));
    for (const auto& entry : fs::directory_iterator(answers_)) fs::remove(entry.path());
    ASSERT_TRUE(trust_in_root_store(read_text(widen(ca)))) << ::GetLastError();
    Bridge::SetUp();
  }

  // Publishes release 0.2.0: a package signed with the test key, the only one of the fixtures'
  // keys whose secret half is at hand, and not the key this build trusts.
  nlohmann::ordered_json publish() {
    package_ = read_text(fs::path(widen(FENMAR_FIXTURES_DIR)) / "minisign" / "payload.txt");
    const std::string signature = read_signature(fs::path(widen(FENMAR_FIXTURES_DIR)) / "minisign" / "payload.txt.minisig.b64");
    const std::string base = app_origin() + "/desktop/updater/";
    // Members in an unsorted order, which the page must see again in rawJson; the package's own
    // entry wins over the plain one.
    nlohmann::ordered_json manifest = {
        {"version", "v0.2.0"},
        {"notes", "The e2e release"},
        {"pub_date", "2024-05-01T10:00:00.250+02:00"},
        {"platforms",
         {{"windows-x86_64", {{"url", base + kSetup}, {"signature", signature}}},
          {"windows-x86_64-msi", {{"url", base + kPackage}, {"signature", signature}}}}},
        {"ignoredByTheProgram", true}};
    write_text(answers_ / "latest.json", manifest.dump());
    write_text(answers_ / kPackage, package_);
    write_text(answers_ / kSetup, "never asked for");
    return manifest;
  }

  // A signature file as the manifest carries it: its one line.
  static std::string read_signature(const fs::path& path) {
    std::string signature = read_text(path);
    while (!signature.empty() && (signature.back() == '\n' || signature.back() == '\r')) signature.pop_back();
    return signature;
  }

  // What the temporary folder holds under the product's name (the updater's installer folders).
  static std::set<std::string> product_temp_entries() {
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(temp))
      if (entry.path().filename().wstring().starts_with(L"Fenmar-")) out.insert(entry.path().filename().string());
    return out;
  }

  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::istringstream text(read_text(answers_ / "requests.log"));
    for (std::string line; std::getline(text, line);) out.push_back(line);
    return out;
  }

  struct Answer {
    bool ok = false;
    nlohmann::ordered_json value;
  };

  // A call on the native channel from `source`, and its answer: the value given to its success
  // or its error callback.
  std::optional<Answer> call(const std::string& source, const std::string& cmd, const json& payload = json::object()) {
    uint32_t id = next_callback_;
    next_callback_ += 2;
    post_message(source, cmd, id, key_, payload);
    const std::string ok = callback(id, ""), error = callback(id + 1, "");
    const std::string ok_prefix = ok.substr(0, ok.size() - 1), error_prefix = error.substr(0, error.size() - 1);
    auto line = standin_.wait_for([&](const Line& l) {
      return l[0] == "execute" && (l.at(1).starts_with(ok_prefix) || l.at(1).starts_with(error_prefix));
    }, 60s);
    if (!line) return std::nullopt;
    const std::string& script = line->at(1);
    bool succeeded = script.starts_with(ok_prefix);
    size_t from = (succeeded ? ok_prefix : error_prefix).size();
    return Answer{succeeded, nlohmann::ordered_json::parse(script.substr(from, script.size() - from - 1), nullptr, false)};
  }

  // The records a channel received, as {message, index} or {end, index}.
  json channel_records(uint32_t channel) const {
    json out = json::array();
    const std::string prefix = callback(channel, "{ ");
    const std::string records = prefix.substr(0, prefix.size() - 1);
    for (const auto& line : standin_.lines("execute")) {
      const std::string& script = line.at(1);
      if (!script.starts_with(records) || !script.ends_with(" })")) continue;
      std::string body = script.substr(records.size(), script.size() - records.size() - 3);
      auto at = body.rfind(", index: ");
      if (at == std::string::npos) continue;
      size_t index = std::stoul(body.substr(at + 9));
      body.resize(at);
      if (body.starts_with("message: "))
        out.push_back({{"message", json::parse(body.substr(9), nullptr, false)}, {"index", index}});
      else if (body == "end: true")
        out.push_back({{"end", true}, {"index", index}});
    }
    return out;
  }

  fs::path answers_;
  std::string package_;
  uint32_t next_callback_ = 1000;
};

TEST_F(Update, ACheckFindsTheReleaseForThisSystemsPackage) {
  auto manifest = publish();
  auto checked = call(kLocal, "plugin:updater|check");
  ASSERT_TRUE(checked) << "no answer; requests: " << testing::PrintToString(requests());
  ASSERT_TRUE(checked->ok) << checked->value.dump();
  const auto& metadata = checked->value;
  EXPECT_EQ(metadata["currentVersion"], version());
  EXPECT_EQ(metadata["version"], "0.2.0");
  EXPECT_EQ(metadata["date"], "2024-05-01T10:00:00.25+02:00");
  EXPECT_EQ(metadata["body"], "The e2e release");
  EXPECT_EQ(metadata["rawJson"], manifest);
  EXPECT_TRUE(metadata["rid"].is_number_unsigned());
  // Member order as the page reads it, for the metadata and for the manifest as served.
  std::vector<std::string> keys, raw_keys;
  for (const auto& [name, value] : metadata.items()) keys.push_back(name);
  for (const auto& [name, value] : metadata["rawJson"].items()) raw_keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body", "rawJson"}));
  EXPECT_EQ(raw_keys, (std::vector<std::string>{"version", "notes", "pub_date", "platforms", "ignoredByTheProgram"}));
  // Through the proxy the environment names, to the origin's host.
  const std::string host = app_origin().substr(std::string("https://").size());
  EXPECT_EQ(requests(), (std::vector<std::string>{"CONNECT " + host + ":443", "GET /desktop/updater/latest.json"}));

  // Once the endpoint has nothing newer (204), the check answers null.
  fs::remove(answers_ / "latest.json");
  auto again = call(kLocal, "plugin:updater|check");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->ok) << again->value.dump();
  EXPECT_TRUE(again->value.is_null()) << again->value.dump();
}

// Started, Progress up to the length, Finished; then the signature's rejection.
TEST_F(Update, AWrongSignatureShowsFinishedThenTheRejection) {
  // Other tests of the session (the installers') leave their installer folders behind; only
  // what this download makes counts.
  const std::set<std::string> before = product_temp_entries();
  publish();
  auto checked = call(kLocal, "plugin:updater|check");
  ASSERT_TRUE(checked && checked->ok) << (checked ? checked->value.dump() : "no answer");
  auto downloaded = call(kLocal, "plugin:updater|download",
                         {{"rid", checked->value["rid"].get<uint64_t>()}, {"onEvent", "__CHANNEL__:700"}});
  ASSERT_TRUE(downloaded);
  EXPECT_FALSE(downloaded->ok);
  EXPECT_EQ(downloaded->value, "The signature was created with a different key than the one provided");

  json records = channel_records(700);
  ASSERT_TRUE(records.is_array());
  if (!records.empty() && records.back().contains("end")) {
    EXPECT_EQ(records.back(), (json{{"end", true}, {"index", records.size() - 1}}));
    records.erase(records.size() - 1);
  }
  ASSERT_GE(records.size(), 3u) << records.dump();
  EXPECT_EQ(records.front()["message"], (json{{"event", "Started"}, {"data", {{"contentLength", package_.size()}}}}));
  EXPECT_EQ(records.back()["message"], (json{{"event", "Finished"}}));
  size_t received = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["index"], i) << records.dump();
    if (i == 0 || i + 1 == records.size()) continue;
    EXPECT_EQ(records[i]["message"]["event"], "Progress") << records.dump();
    received += records[i]["message"]["data"]["chunkLength"].get<size_t>();
  }
  EXPECT_EQ(received, package_.size());
  // The package of this build's kind was fetched, once; the plain entry never.
  auto all = requests();
  EXPECT_EQ(std::count(all.begin(), all.end(), std::string("GET /desktop/updater/") + kPackage), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), std::string("GET /desktop/updater/") + kSetup), 0);
  // Nothing was written for an installer.
  EXPECT_EQ(product_temp_entries(), before);
}

TEST_F(Update, TheApplicationOriginIsRefusedTheCommands) {
  publish();
  const std::vector<std::pair<std::string, json>> commands = {
      {"check", json::object()},
      {"download", {{"rid", 1}, {"onEvent", "__CHANNEL__:701"}}},
      {"install", {{"updateRid", 1}, {"bytesRid", 2}}},
      {"download_and_install", {{"rid", 1}, {"onEvent", "__CHANNEL__:702"}}},
  };
  for (const auto& [name, payload] : commands) {
    const std::string cmd = "plugin:updater|" + name;
    auto refused = call(app_origin() + "/", cmd, payload);
    ASSERT_TRUE(refused) << cmd;
    EXPECT_FALSE(refused->ok) << cmd;
    EXPECT_EQ(refused->value, "Command " + cmd + " not allowed by ACL");
  }
  EXPECT_EQ(requests(), std::vector<std::string>{});
}

// The whole update, on the program built with the test updater key as its own older release
// (0.1.1), packaged as an installer package (msi; the setup program's kind, nsis, is
// UpdateInstallSetup's, below, which installs the program with its setup program first): the
// check finds this build's installer of its kind in the release that update.sh made with the
// release tool (tools/release/stage, the test key), download_and_install verifies it, starts it
// with the program's arguments, and the program ends with status 0. Then the installer installs
// the program and starts it with those arguments; a stand-in first instance (handoff_receiver)
// takes that launch's hand-off. update.sh uninstalls it afterwards.
struct UpdateKind {
  const char* kind;
  const char* program;
  const char* file_suffix;
};

// Serves the release that update.sh made with the release tool (FENMAR_TEST_RELEASE).
class ReleaseUpdate : public Update {
 protected:
  // The release as the tool wrote it: latest.json and every file beside it, served unchanged.
  nlohmann::ordered_json publish_release() {
    for (const auto& entry : fs::directory_iterator(release_))
      fs::copy_file(entry.path(), answers_ / entry.path().filename(), fs::copy_options::overwrite_existing);
    auto manifest = nlohmann::ordered_json::parse(read_text(release_ / "latest.json"), nullptr, false);
    EXPECT_TRUE(manifest.is_object()) << read_text(release_ / "latest.json");
    return manifest;
  }

  // A stand-in first instance that takes the instance objects as soon as the updating program has
  // ended, and so the installed program's launch: its hand-off is written to <scratch>/received.
  // Null when it did not start.
  std::unique_ptr<Program> start_receiver(const ScratchFolder& scratch) {
    auto receiver = launch(LaunchOptions{.args = {narrow((scratch.path() / L"received").wstring()),
                                                  narrow((scratch.path() / L"ready").wstring()), "1", "--when-free"},
                                         .program = fs::path(widen(FENMAR_HANDOFF_RECEIVER))});
    if (!wait_until([&] { return fs::exists(scratch.path() / L"ready"); }, 20s)) return nullptr;
    return receiver;
  }

  // download_and_install of the checked update: the program ends with 0 and no output once the
  // installer is started.
  void download_and_install(const nlohmann::ordered_json& checked, int callback, int channel) {
    post_message(kLocal, "plugin:updater|download_and_install", callback, key_,
                 {{"rid", checked["rid"].get<uint64_t>()}, {"onEvent", "__CHANNEL__:" + std::to_string(channel)}});
    auto status = first_->wait_exit(60s);
    ASSERT_TRUE(status) << "the program still runs after download_and_install";
    EXPECT_EQ(*status, 0u) << first_->stderr_text();
    EXPECT_EQ(first_->stderr_text(), "");
    first_.reset();
  }

  // The arguments the installed program's launch handed over to the receiver, one "arg:" line
  // each (its working directory left out).
  static std::string received_arguments(Program& receiver, const ScratchFolder& scratch) {
    auto received = receiver.wait_exit(120s);
    EXPECT_TRUE(received) << "no launch of the installed program within two minutes";
    if (!received) return "";
    EXPECT_EQ(*received, 0u) << "3: another process took the instance objects first; 5: no hand-off";
    std::string args;
    std::istringstream text(read_text(scratch.path() / L"received"));
    for (std::string line; std::getline(text, line);)
      if (!line.starts_with("cwd:")) args += line + "\n";
    return args;
  }

  fs::path release_;
};

class UpdateInstall : public ReleaseUpdate, public testing::WithParamInterface<UpdateKind> {
 protected:
  void SetUp() override {
    const char* release = std::getenv("FENMAR_TEST_RELEASE");
    if (!release) GTEST_SKIP() << "run by tests/windows/e2e/update.sh";
    release_ = fs::path(widen(release));
    ReleaseUpdate::SetUp();
  }

  LaunchOptions first_launch() const override {
    return {.args = {"fenmar://open/after-update", "--flag"}, .program = fs::path(widen(GetParam().program))};
  }
};

TEST_P(UpdateInstall, TheInstallerReplacesTheProgramAndStartsItWithTheProgramsArguments) {
  const std::string kind = GetParam().kind;
  const std::string file = "Fenmar_" + version() + GetParam().file_suffix;
  auto manifest = publish_release();
  const std::string key = "windows-x86_64-" + kind;
  EXPECT_EQ(manifest["platforms"][key]["url"], app_origin() + "/desktop/updater/" + file) << manifest.dump();
  package_ = read_text(release_ / file);
  ASSERT_FALSE(package_.empty()) << file;

  auto checked = call(kLocal, "plugin:updater|check");
  ASSERT_TRUE(checked && checked->ok) << (checked ? checked->value.dump() : "no answer");
  ASSERT_TRUE(checked->value.is_object()) << checked->value.dump();
  EXPECT_EQ(checked->value["currentVersion"], "0.1.1");
  EXPECT_EQ(checked->value["version"], version());
  EXPECT_EQ(checked->value["rawJson"], manifest);
  ScratchFolder scratch;
  auto receiver = start_receiver(scratch);
  ASSERT_TRUE(receiver) << "the receiver did not start";
  download_and_install(checked->value, 1500, 710);
  ASSERT_FALSE(HasFatalFailure());

  json records = channel_records(710);
  ASSERT_GE(records.size(), 3u) << records.dump();
  EXPECT_EQ(records.front()["message"], (json{{"event", "Started"}, {"data", {{"contentLength", package_.size()}}}}));
  EXPECT_EQ(records.back()["message"], (json{{"event", "Finished"}})) << records.dump();

  // The installed program's launch, handed over to the receiver.
  const std::string args = received_arguments(*receiver, scratch);
  const fs::path installed = local_app_data() / L"Programs" / L"Fenmar" / L"fenmar-desktop.exe";
  EXPECT_EQ(args, "arg:" + narrow(installed.wstring()) + "\narg:fenmar://open/after-update\narg:--flag\nend\n");
  // What it installed is the installer's program, the released one.
  EXPECT_TRUE(read_text(installed) == read_text(program_path()))
      << "the installed program is not the one the installer holds";
  // This kind's installer was fetched once, and no other.
  auto all = requests();
  EXPECT_EQ(std::count(all.begin(), all.end(), "GET /desktop/updater/" + file), 1);
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& r) { return r.starts_with("GET /desktop/updater/Fenmar_"); }),
            1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UpdateInstall,
                         testing::Values(UpdateKind{"msi", FENMAR_TEST_KEY_PROGRAM, "_x64_en-US.msi"}),
                         [](const testing::TestParamInfo<UpdateKind>& info) { return std::string(info.param.kind); });
// The same through the setup program's build (installer kind nsis, the test key, 0.1.1), installed
// by its setup program as a user would, into a folder of its own, with the stand-in runtime put
// in place of Microsoft's loader: from the same release, the check picks the windows-x86_64-nsis
// entry over the package's and the plain one, download_and_install starts the release's setup
// program, which replaces the program with the released one of kind nsis and starts it with the
// program's arguments. update.sh uninstalls it afterwards.
class UpdateInstallSetup : public ReleaseUpdate {
 protected:
  static fs::path installed_folder() { return local_app_data() / L"Programs" / L"FenmarSetupTest"; }

  void SetUp() override {
    const char* test_setup = std::getenv("FENMAR_TEST_NSIS_SETUP");
    const char* release = std::getenv("FENMAR_TEST_RELEASE");
    if (!test_setup || !release) GTEST_SKIP() << "run by tests/windows/e2e/update.sh";
    release_ = fs::path(widen(release));
    // The test-key program of kind nsis, installed by its own setup program.
    std::wstring line = L"\"" + widen(test_setup) + L"\" /S /D=" + installed_folder().wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    ::CloseHandle(info.hThread);
    ASSERT_EQ(::WaitForSingleObject(info.hProcess, 120'000), WAIT_OBJECT_0);
    DWORD status = 1;
    ::GetExitCodeProcess(info.hProcess, &status);
    ::CloseHandle(info.hProcess);
    ASSERT_EQ(status, 0u) << "the test-key setup did not install";
    fs::copy_file(standin_loader(), installed_folder() / L"WebView2Loader.dll", fs::copy_options::overwrite_existing);
    ReleaseUpdate::SetUp();
  }

  static fs::path standin_loader() { return fs::path(widen(FENMAR_STANDIN_LOADER)); }

  LaunchOptions first_launch() const override {
    return {.args = {"fenmar://open/after-update", "--flag"}, .program = installed_folder() / L"fenmar-desktop.exe"};
  }
};

TEST_F(UpdateInstallSetup, TheSetupsProgramPicksTheSetupEntryAndUpdatesThroughTheSetupProgram) {
  const std::string setup_name = "Fenmar_" + version() + "_x64-setup.exe";
  const std::string package_name = "Fenmar_" + version() + "_x64_en-US.msi";
  auto manifest = publish_release();
  EXPECT_EQ(manifest["platforms"]["windows-x86_64-nsis"]["url"], app_origin() + "/desktop/updater/" + setup_name)
      << manifest.dump();
  ASSERT_FALSE(read_text(release_ / setup_name).empty()) << setup_name;

  auto checked = call(kLocal, "plugin:updater|check");
  ASSERT_TRUE(checked && checked->ok) << (checked ? checked->value.dump() : "no answer");
  ASSERT_TRUE(checked->value.is_object()) << checked->value.dump();
  EXPECT_EQ(checked->value["currentVersion"], "0.1.1");
  EXPECT_EQ(checked->value["version"], version());
  ScratchFolder scratch;
  auto receiver = start_receiver(scratch);
  ASSERT_TRUE(receiver) << "the receiver did not start";
  download_and_install(checked->value, 1600, 720);
  ASSERT_FALSE(HasFatalFailure());

  const std::string args = received_arguments(*receiver, scratch);
  const fs::path installed = installed_folder() / L"fenmar-desktop.exe";
  EXPECT_EQ(args, "arg:" + narrow(installed.wstring()) + "\narg:fenmar://open/after-update\narg:--flag\nend\n");
  // The setup installed the released program of its own kind, and Microsoft's loader again.
  EXPECT_TRUE(read_text(installed) == read_text(program_path().parent_path() / L"nsis" / L"fenmar-desktop.exe"))
      << "the installed program is not the setup's released one";
  EXPECT_FALSE(read_text(installed_folder() / L"WebView2Loader.dll") == read_text(standin_loader()));
  // The setup's entry was fetched, once; the package's and the plain one never.
  auto all = requests();
  EXPECT_EQ(std::count(all.begin(), all.end(), "GET /desktop/updater/" + setup_name), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "GET /desktop/updater/" + package_name), 0);
}

// --- Deep links and the hand-off --------------------------------------------------------------

using DeepLinks = E2eTest;

TEST_F(DeepLinks, SecondLaunchesNavigateMainToTheLinkedPage) {
  ASSERT_NE(start(), nullptr);
  const std::vector<std::pair<std::string, std::string>> examples{
      {"fenmar://open/chat/42?tab=files#top", "/chat/42?tab=files"},
      {"fenmar:///settings", "/settings"},
      {"fenmar://x/a/../b?", "/b?"},
      {"FENMAR://x/y", "/y"},
      {"fenmar://x/a b/\xC3\xA9?q=1 2", "/a%20b/%C3%A9?q=1%202"},
      {"fenmar://user:secret@elsewhere.example:99/p", "/p"},
      {"fenmar://anything", "/"},
  };
  for (const auto& [link, path] : examples) {
    SCOPED_TRACE(link);
    size_t before = navigations().size();
    launch_second({link});
    ASSERT_TRUE(wait_until([&] { return navigations().size() > before; }, 10s)) << "no navigation";
    EXPECT_EQ(navigations().back(), app_origin() + path);
  }
  // Switches before the link are skipped; the first "|" ends the link.
  launch_second({"--switch", "fenmar://x/bar|rest"});
  EXPECT_TRUE(wait_for_navigation(app_origin() + "/bar"));
}

TEST_F(DeepLinks, LinksThatLeadNowhereNavigateNothing) {
  ASSERT_NE(start(), nullptr);
  for (const std::string& link : {std::string("https://elsewhere.example/foreign"), std::string("fenmarx://x/foreign"),
                                  std::string("fenmar:foreign"), std::string("not a link")}) {
    launch_second({link});
  }
  settle();
  EXPECT_EQ(navigations(), (std::vector<std::string>{app_origin() + "/", app_origin() + "/marker-1"}));
}

TEST_F(DeepLinks, FirstLaunchWithALinkOpensThatPage) {
  HWND main = start({"fenmar://open/started/here?with=query#top"});
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(wait_for_navigation(app_origin() + "/started/here?with=query")) << first_->stderr_text();
  settle();
  auto all = navigations();
  EXPECT_EQ(std::count(all.begin(), all.end(), app_origin() + "/started/here?with=query"), 1);
}

TEST_F(DeepLinks, SecondLaunchWithoutArgumentsOnlyBringsMainForward) {
  HWND main = start();
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(wait_until([&] { return ::GetForegroundWindow() == main; }, 5s));
  // Another window in front.
  HWND other = ::CreateWindowExW(0, L"STATIC", L"in front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                 nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  ::SetForegroundWindow(other);
  ASSERT_TRUE(wait_until([&] { return ::GetForegroundWindow() == other; }, 5s));

  launch_second({});
  EXPECT_TRUE(wait_until([&] { return ::GetForegroundWindow() == main; }, 10s)) << "main did not come forward";
  settle();
  EXPECT_EQ(navigations(), (std::vector<std::string>{app_origin() + "/", app_origin() + "/marker-1"}));
  EXPECT_EQ(first_->find_window(kMainClass), main);
  ::DestroyWindow(other);
}

// Its links are followed, but nothing restores it. (It asks for attention by flashing its
// taskbar button, which no other program can read back.)
TEST_F(DeepLinks, AMinimisedMainStaysMinimised) {
  HWND main = start();
  ASSERT_NE(main, nullptr);
  ::ShowWindow(main, SW_MINIMIZE);
  ASSERT_TRUE(wait_until([&] { return ::IsIconic(main) != FALSE; }, 5s));

  launch_second({"fenmar://x/while-minimised?q=1"});
  EXPECT_TRUE(wait_for_navigation(app_origin() + "/while-minimised?q=1"));
  launch_second({});  // and without a link
  settle();
  EXPECT_FALSE(wait_until([&] { return !::IsIconic(main); }, 2s)) << "main was restored";
}

// Every top-level window of this class, of any process.
std::vector<HWND> all_windows(const wchar_t* class_name) {
  struct Found {
    const wchar_t* class_name;
    std::vector<HWND> windows;
  } found{class_name, {}};
  ::EnumWindows([](HWND window, LPARAM data) -> BOOL {
    auto* found = reinterpret_cast<Found*>(data);
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    if (std::wstring(name) == found->class_name) found->windows.push_back(window);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&found));
  return found.windows;
}

TEST_F(DeepLinks, ASecondLaunchDuringStartUpIsHandedOverAndItsLinkFollowed) {
  // The runtime takes 2 s to start: the second launch finds an instance whose main window has
  // no page yet.
  standin_.set_mode("slow-environment");
  first_ = launch();
  // The launch is handed over once the first has its message window; before that it would run
  // on its own (the instance objects are made one after the other).
  ASSERT_TRUE(wait_until([&] { return handoff_window() != nullptr; }, 20s)) << first_->stderr_text();
  ASSERT_TRUE(navigations().empty()) << "the start page was asked for already";
  auto second = launch(LaunchOptions{.args = {"fenmar://x/during-start-up?n=1"}});
  auto status = second->wait_exit(30s);
  ASSERT_TRUE(status) << "the second launch runs as an instance of its own";
  EXPECT_EQ(*status, 0u) << second->stderr_text();
  EXPECT_EQ(second->stderr_text(), "");

  HWND main = first_->wait_for_window(kMainClass);
  ASSERT_NE(main, nullptr) << first_->stderr_text();
  EXPECT_TRUE(wait_for_navigation(app_origin() + "/during-start-up?n=1")) << first_->stderr_text();
  settle();
  // The link after the start page: the page it names is the one shown. (A sole link is asked for
  // twice: by the deep-link facility's event and by the hand-off's scan of the arguments.)
  EXPECT_EQ(navigations(), (std::vector<std::string>{app_origin() + "/", app_origin() + "/during-start-up?n=1",
                                                     app_origin() + "/during-start-up?n=1",
                                                     app_origin() + "/marker-1"}));
  // One window ever: the second launch never showed one of its own.
  EXPECT_EQ(all_windows(kMainClass), std::vector<HWND>{main});
  EXPECT_EQ(standin_.lines("environment").size(), 1u);
}

// A taskbar that keeps its first answer back: the notification area of a logon where Explorer
// is still busy. Its window is of the taskbar's class and above every other, so the program's
// tray icon (made while it starts, before its own facilities are set up) asks it and waits.
class SlowTaskbar {
 public:
  explicit SlowTaskbar(std::chrono::milliseconds delay) : delay_(delay), thread_([this] { run(); }) {
    wait_until([&] { return ready_.load(); }, 10s);
  }
  ~SlowTaskbar() {
    if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  SlowTaskbar(const SlowTaskbar&) = delete;
  SlowTaskbar& operator=(const SlowTaskbar&) = delete;

  bool made() const { return window_ != nullptr; }
  // The first message has come and is being kept back.
  bool holding() const { return holding_; }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<SlowTaskbar*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_COPYDATA && self) {
      if (!self->answered_) {
        self->holding_ = true;
        std::this_thread::sleep_for(self->delay_);
        self->holding_ = false;
        self->answered_ = true;
      }
      return TRUE;
    }
    if (message == WM_CLOSE) {
      ::DestroyWindow(window);
      ::PostQuitMessage(0);
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  void run() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"Shell_TrayWnd";
    ::RegisterClassExW(&window_class);
    HWND window = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 0, 0,
                                    nullptr, nullptr, window_class.hInstance, nullptr);
    if (window) ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = window;
    ready_ = true;
    if (!window) return;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  }

  std::chrono::milliseconds delay_;
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> ready_{false}, holding_{false};
  bool answered_ = false;
  std::thread thread_;
};

// The first instance has its instance mutex and is held up before its facilities are set up
// (its tray icon waits for a busy taskbar): a launch then finds the message window that came
// with the mutex, is handed over and ends with status 0, and the link it brought is followed
// once `main` exists. (A launch in that interval used to run as an independent instance.)
TEST_F(DeepLinks, ALaunchWhileTheFirstIsHeldUpBeforeItsFacilitiesIsHandedOver) {
  SlowTaskbar taskbar(4000ms);
  ASSERT_TRUE(taskbar.made());
  first_ = launch();
  ASSERT_TRUE(wait_until([&] { return taskbar.holding(); }, 20s)) << "the tray icon never asked the taskbar";
  ASSERT_TRUE(instance_mutex_exists());
  ASSERT_EQ(first_->find_window(kMainClass), nullptr);
  auto second = launch(LaunchOptions{.args = {"fenmar://x/while-held-up"}});
  auto status = second->wait_exit(15s);
  ASSERT_TRUE(status) << "the second launch runs as an instance of its own";
  EXPECT_EQ(*status, 0u) << second->stderr_text();
  EXPECT_EQ(second->stderr_text(), "");
  EXPECT_TRUE(taskbar.holding()) << "the first instance was not held up long enough";

  HWND main = first_->wait_for_window(kMainClass);
  ASSERT_NE(main, nullptr) << first_->stderr_text();
  EXPECT_TRUE(wait_for_navigation(app_origin() + "/while-held-up")) << first_->stderr_text();
  settle();
  EXPECT_EQ(navigations(), (std::vector<std::string>{app_origin() + "/", app_origin() + "/while-held-up",
                                                     app_origin() + "/while-held-up", app_origin() + "/marker-1"}));
  EXPECT_EQ(all_windows(kMainClass), std::vector<HWND>{main});
}

// A first instance that answers nothing for a while (its window thread busy) holds a later
// launch until it answers: the hand-off is a synchronous message, and a sender that stopped
// waiting would lose the link (Wine drops a message whose sender gave up). Then the later launch
// ends with status 0 and the link it brought is followed. (On Linux the message waits in the
// socket and the later launch ends at once.)
TEST_F(DeepLinks, ARunningInstanceThatAnswersLateGetsTheLinkAndTheLaterLaunchEndsWithStatusZero) {
  ASSERT_NE(start(), nullptr);
  standin_.command({"block", "4000"});
  ASSERT_TRUE(standin_.wait_for([](const Line& l) { return l[0] == "blocking"; }));
  auto second = launch(LaunchOptions{.args = {"--switch", "fenmar://x/late"}});
  // Still waiting for the busy instance, not ended on its own or with an error.
  EXPECT_FALSE(second->wait_exit(1500ms)) << second->stderr_text();
  EXPECT_TRUE(standin_.lines("unblocked").empty()) << "the instance was not busy long enough";
  auto status = second->wait_exit(30s);
  ASSERT_TRUE(status) << "the later launch still runs after the instance answered";
  EXPECT_EQ(*status, 0u) << second->stderr_text();
  EXPECT_EQ(second->stderr_text(), "");
  EXPECT_FALSE(standin_.lines("unblocked").empty());
  EXPECT_TRUE(wait_for_navigation(app_origin() + "/late")) << first_->stderr_text();
}

// The instance mutex held by someone without a message window: a launch runs as an instance of
// its own, and opens the link it was started with.
TEST_F(DeepLinks, AnInstanceMutexWithoutAMessageWindowStartsAnIndependentInstance) {
  HWND main = start();
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(instance_mutex_exists());
  HWND listener = handoff_window();
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(first_->find_window(handoff_window_class().c_str()), listener);
  // Closing ends the instance: mutex and message window are gone.
  close_and_wait(main);
  EXPECT_FALSE(instance_mutex_exists());
  EXPECT_EQ(handoff_window(), nullptr);

  HANDLE held = ::CreateMutexW(nullptr, TRUE, instance_mutex_name().c_str());
  ASSERT_NE(held, nullptr);
  ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "the mutex was not released at exit";
  size_t before = navigations().size();
  auto independent = launch(LaunchOptions{.args = {"fenmar://x/independent"}});
  EXPECT_NE(independent->wait_for_window(kMainClass), nullptr) << independent->stderr_text();
  EXPECT_TRUE(wait_for_navigation(app_origin() + "/independent")) << independent->stderr_text();
  // As a first launch with a link: the start page, then the link.
  auto all = navigations();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
            (std::vector<std::string>{app_origin() + "/", app_origin() + "/independent"}));
  EXPECT_TRUE(independent->running());
  // It takes no hand-offs.
  EXPECT_EQ(handoff_window(), nullptr);
  EXPECT_EQ(independent->find_window(handoff_window_class().c_str()), nullptr);
  independent.reset();
  ::ReleaseMutex(held);
  ::CloseHandle(held);
}

// --- The window state -------------------------------------------------------------------------

class WindowState : public E2eTest {
 protected:
  static json saved() { return json::parse(read_text(state_file()), nullptr, false); }
};

TEST_F(WindowState, AtExitTheStateFileHoldsMainsRealGeometry) {
  HWND main = start();
  ASSERT_NE(main, nullptr);
  Box client = client_box(main);
  Box outer = outer_box(main);
  close_and_wait(main);

  ASSERT_TRUE(fs::exists(state_file())) << state_file().string();
  std::string text = read_text(state_file());
  EXPECT_TRUE(text.starts_with("{\n  \"main\": {\n    \"width\": ")) << text;
  json state = json::parse(text, nullptr, false);
  ASSERT_TRUE(state.is_object()) << text;
  ASSERT_EQ(state.size(), 1u) << text;
  const json& main_state = state["main"];
  EXPECT_EQ(main_state["width"], 1400) << text;
  EXPECT_EQ(main_state["height"], 900) << text;
  EXPECT_EQ(main_state["width"], client.width);
  EXPECT_EQ(main_state["x"], outer.x) << text;
  EXPECT_EQ(main_state["y"], outer.y) << text;
  EXPECT_EQ(main_state["maximized"], false);
  EXPECT_EQ(main_state["visible"], true);
  EXPECT_EQ(main_state["decorated"], true);
  EXPECT_EQ(main_state["fullscreen"], false);
}

TEST_F(WindowState, AMovedAndResizedWindowComesBackThere) {
  Box placed;
  {
    HWND main = start();
    ASSERT_NE(main, nullptr);
    Box outer = outer_box(main);
    Box client = client_box(main);
    ::SetWindowPos(main, nullptr, 120, 80, 1200 + outer.width - client.width, 760 + outer.height - client.height,
                   SWP_NOZORDER);
    ASSERT_TRUE(wait_until([&] { return client_box(main).width == 1200 && outer_box(main).x == 120; }, 5s))
        << describe(client_box(main));
    placed = outer_box(main);
    close_and_wait(main);
  }
  json state = saved();
  ASSERT_TRUE(state.is_object()) << read_text(state_file());
  EXPECT_EQ(state["main"]["width"], 1200);
  EXPECT_EQ(state["main"]["height"], 760);
  EXPECT_EQ(state["main"]["x"], 120);
  EXPECT_EQ(state["main"]["y"], 80);

  HWND main = start();
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(wait_until([&] { return outer_box(main) == placed; }, 5s))
      << "expected " << describe(placed) << ", got " << describe(outer_box(main));
  EXPECT_EQ(client_box(main).width, 1200);
  EXPECT_EQ(client_box(main).height, 760);
  close_and_wait(main);
  // Putting the window back was no move of the user's: the record is as it was.
  EXPECT_EQ(saved(), state);
}

TEST_F(WindowState, AWindowClosedMaximizedComesBackMaximizedAndUnmaximizesToItsEarlierPlace) {
  Box placed;
  {
    HWND main = start();
    ASSERT_NE(main, nullptr);
    Box outer = outer_box(main);
    Box client = client_box(main);
    ::SetWindowPos(main, nullptr, 150, 100, 1100 + outer.width - client.width, 720 + outer.height - client.height,
                   SWP_NOZORDER);
    ASSERT_TRUE(wait_until([&] { return client_box(main).width == 1100; }, 5s));
    placed = outer_box(main);
    ::ShowWindow(main, SW_MAXIMIZE);
    ASSERT_TRUE(wait_until([&] { return ::IsZoomed(main) != FALSE; }, 5s));
    // Without a window manager Wine's X11 side may answer the maximize late: wait until the
    // window stays maximized, so that the close finds it so.
    ASSERT_TRUE(wait_until([&] {
      for (int i = 0; i < 15; ++i) {
        if (!::IsZoomed(main)) return false;
        ::Sleep(20);
      }
      return true;
    }, 5s));
    close_and_wait(main);
  }
  json state = saved();
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["main"]["maximized"], true) << state.dump();
  EXPECT_EQ(state["main"]["width"], 1100) << state.dump();

  HWND main = start();
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(wait_until([&] { return ::IsZoomed(main) != FALSE; }, 5s)) << "not maximized";
  ::ShowWindow(main, SW_RESTORE);
  EXPECT_TRUE(wait_until([&] { return !::IsZoomed(main) && outer_box(main) == placed; }, 5s))
      << "expected " << describe(placed) << ", got " << describe(outer_box(main));
  close_and_wait(main);
}

TEST_F(WindowState, AMalformedFileIsIgnoredAndReplacedAtExit) {
  {
    HWND main = start();
    ASSERT_NE(main, nullptr);
    ::SetWindowPos(main, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(wait_until([&] { return outer_box(main).x == 40; }, 5s));
    close_and_wait(main);
  }
  // Cut off in the middle, as a crash of an older writer would have left it.
  std::string text = read_text(state_file());
  ASSERT_FALSE(text.empty());
  write_text(state_file(), text.substr(0, text.size() / 2));

  HWND main = start();
  ASSERT_NE(main, nullptr);
  // Not put back at (40, 30): the configured, centred place instead.
  Box client = client_box(main);
  EXPECT_EQ(client.width, 1400);
  EXPECT_EQ(client.height, 900);
  EXPECT_GT(outer_box(main).x, 40) << describe(outer_box(main));
  Box outer = outer_box(main);
  close_and_wait(main);

  json replaced = saved();
  ASSERT_TRUE(replaced.is_object()) << read_text(state_file());
  EXPECT_EQ(replaced["main"]["width"], 1400);
  EXPECT_EQ(replaced["main"]["x"], outer.x);
}

// Reports the files of a folder that are made, written, renamed or removed. (Reads are not
// reported under Wine; the last access time shows them.)
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder)
      : folder_(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr)),
        event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    armed_ = arm();
  }
  ~FolderWatch() {
    if (folder_ != INVALID_HANDLE_VALUE) {
      ::CancelIoEx(folder_, &overlapped_);
      DWORD ignored = 0;
      ::GetOverlappedResult(folder_, &overlapped_, &ignored, TRUE);
      ::CloseHandle(folder_);
    }
    if (event_) ::CloseHandle(event_);
  }
  bool watching() const { return armed_; }

  // The file names reported within `timeout`; empty when nothing happened.
  std::vector<std::string> changes(std::chrono::milliseconds timeout) {
    std::vector<std::string> names;
    if (!armed_ || ::WaitForSingleObject(event_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return names;
    DWORD size = 0;
    if (::GetOverlappedResult(folder_, &overlapped_, &size, FALSE) && size > 0) {
      auto* at = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_);
      for (;;) {
        names.push_back(narrow(std::wstring(at->FileName, at->FileNameLength / sizeof(wchar_t))));
        if (!at->NextEntryOffset) break;
        at = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(reinterpret_cast<const char*>(at) + at->NextEntryOffset);
      }
    }
    armed_ = arm();
    return names;
  }

  // Waits until `quiet` passes without a report.
  void drain(std::chrono::milliseconds quiet) {
    while (!changes(quiet).empty()) {
    }
  }

 private:
  bool arm() {
    ::ResetEvent(event_);
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    const DWORD filter =
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;
    return folder_ != INVALID_HANDLE_VALUE &&
           ::ReadDirectoryChangesW(folder_, buffer_, sizeof buffer_, FALSE, filter, nullptr, &overlapped_, nullptr);
  }

  HANDLE folder_;
  HANDLE event_;
  OVERLAPPED overlapped_{};
  alignas(DWORD) char buffer_[8192];
  bool armed_ = false;
};

// The file's last access time; `set` puts it there first.
ULONGLONG access_time(const fs::path& path, std::optional<ULONGLONG> set = std::nullopt) {
  HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  FILETIME time{};
  if (set) {
    time.dwLowDateTime = static_cast<DWORD>(*set);
    time.dwHighDateTime = static_cast<DWORD>(*set >> 32);
    ::SetFileTime(file, nullptr, &time, nullptr);
  }
  ::GetFileTime(file, nullptr, &time, nullptr);
  ::CloseHandle(file);
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

TEST_F(WindowState, ASecondInstanceNeitherReadsNorWritesTheFile) {
  {
    HWND main = start();
    ASSERT_NE(main, nullptr);
    close_and_wait(main);
  }
  const std::string saved_text = read_text(state_file());
  ASSERT_TRUE(json::parse(saved_text, nullptr, false).is_object()) << saved_text;

  HWND main = start();
  ASSERT_NE(main, nullptr);
  // Content that no writer of ours would leave: a writer would replace it.
  const std::string tripwire = "{\"main\": left here by the test";
  write_text(state_file(), tripwire);
  // A read moves the last access time of a file last read before its last change (the file
  // system notes reads in that case at least): 1 January 2000 is before.
  constexpr ULONGLONG kLongAgo = 125'911'584'000'000'000ULL;
  ASSERT_EQ(access_time(state_file(), kLongAgo), kLongAgo);
  ASSERT_EQ(read_text(state_file()), tripwire);
  ASSERT_NE(access_time(state_file()), kLongAgo) << "a read does not show in the access time";
  ASSERT_EQ(access_time(state_file(), kLongAgo), kLongAgo);
  FolderWatch watch(state_file().parent_path());
  ASSERT_TRUE(watch.watching());

  {
    auto second = launch();
    auto status = second->wait_exit(30s);
    ASSERT_TRUE(status) << "the second launch did not end";
    EXPECT_EQ(*status, 0u) << second->stderr_text();
  }
  EXPECT_EQ(watch.changes(1s), std::vector<std::string>{}) << "the second launch changed the folder";
  EXPECT_EQ(access_time(state_file()), kLongAgo) << "the second launch read the file";
  EXPECT_EQ(read_text(state_file()), tripwire);

  // The first instance still writes its state at exit, over the tripwire.
  close_and_wait(main);
  json written = saved();
  ASSERT_TRUE(written.is_object()) << read_text(state_file());
  EXPECT_EQ(written["main"]["width"], json::parse(saved_text)["main"]["width"]);
}

// --- The profile ------------------------------------------------------------------------------

// Cookies and storage live in the profile folder, which must be the same on every run: the
// user's local application-data folder under the identifier.
TEST_F(Startup, EveryRunUsesTheSameProfileFolder) {
  HWND main = start();
  ASSERT_NE(main, nullptr);
  close_and_wait(main);
  main = start();
  ASSERT_NE(main, nullptr);
  auto environment = standin_.lines("environment");
  ASSERT_EQ(environment.size(), 2u);
  const std::string expected = narrow((local_app_data() / widen(identifier())).wstring());
  EXPECT_EQ(environment[0].at(1), expected);
  EXPECT_EQ(environment[1].at(1), expected);
}

}  // namespace
}  // namespace fenmar::e2e
