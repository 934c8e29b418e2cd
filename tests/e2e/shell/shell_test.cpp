// Outside links on the real program: the link interceptor in pages, "plugin:shell|open" on a
// granted local page, and the desktop's handlers it starts. The sandbox's user has a default
// handler for web addresses (a .desktop file and mimeapps.list in its own XDG folders) and a
// `firefox` first on PATH; both only write down what they were given.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/harness/e2e.h"

namespace fenmar::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kScopeRejection =
    "Scoped command argument at position 0 was found, but failed regex validation "
    "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";

// The scenario page at the application origin, served under several paths. Every load reports
// "ready" with its own document id and where its elements are; clicks that leave the document
// in place report with that id.
const char* const kLinksPage = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Fenmar</title><script src="/report.js"></script></head>
<body style="margin:0">
<a target="_blank" href="/outside-blank"><span id="blank-inner" class="box">blank</span></a>
<a href="/plain-target"><span id="plain-inner" class="box">plain</span></a>
<a target="_blank" href="about:blank"><span id="other-scheme-inner" class="box">about</span></a>
<div id="nest"></div>
<style>.box { display: block; width: 300px; height: 60px; margin: 4px 0; background: #ddd; }</style>
<script>
const doc = Math.random().toString(36).slice(2);
// The parser never nests links, so the inner "_self" link inside a "_blank" one is built here.
const outer = document.createElement('a');
outer.target = '_blank';
outer.href = '/outer-blank';
const inner = document.createElement('a');
inner.target = '_self';
inner.href = '/self-target';
inner.innerHTML = '<span id="self-inner" class="box">self inside blank</span>';
outer.appendChild(inner);
document.getElementById('nest').appendChild(outer);

window.addEventListener('unhandledrejection', function (event) {
  report('rejection', { doc: doc, reason: String(event.reason) });
});
document.addEventListener('click', function (event) {
  report('click', { doc: doc, target: event.target.id, prevented: event.defaultPrevented });
});
const where = {};
for (const id of ['blank-inner', 'plain-inner', 'other-scheme-inner', 'self-inner']) {
  const r = document.getElementById(id).getBoundingClientRect();
  where[id] = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
}
report('ready', { doc: doc, path: location.pathname, where: where });
</script>
</body></html>)html";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_script(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

class ShellTest : public E2eTest {
 protected:
  void SetUp() override {
    const fs::path bin = sandbox.root() / "bin";
    fs::create_directories(bin);
    handler_log_ = sandbox.root() / "handler.log";
    firefox_log_ = sandbox.root() / "firefox.log";
    // One line per start: the argument count, then the arguments.
    write_script(bin / "record-handler",
                 "#!/bin/sh\nprintf '%s' \"$#\" >> '" + handler_log_.string() +
                     "'\nprintf ' %s' \"$@\" >> '" + handler_log_.string() + "'\necho >> '" +
                     handler_log_.string() + "'\n");
    write_script(bin / "firefox",
                 "#!/bin/sh\nprintf '%s' \"$#\" >> '" + firefox_log_.string() + "'\nprintf ' %s' \"$@\" >> '" +
                     firefox_log_.string() + "'\necho >> '" + firefox_log_.string() + "'\n");

    const fs::path applications = sandbox.data_home() / "applications";
    fs::create_directories(applications);
    std::ofstream(applications / "fenmar-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << (bin / "record-handler").string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n";
    fs::create_directories(sandbox.config_home());
    std::ofstream(sandbox.config_home() / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=fenmar-test-browser.desktop\n"
           "x-scheme-handler/https=fenmar-test-browser.desktop\n"
           "x-scheme-handler/mailto=fenmar-test-browser.desktop\n";

    const char* path = std::getenv("PATH");
    path_ = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  }

  std::unique_ptr<AppProcess> launch_app() { return launch(LaunchOptions{.env = {{"PATH", path_}}}); }

  // Moves the pointer to (x, y) of the page and clicks the left button.
  void click(WindowId window, const json& point) {
    windows.activate(window);
    windows.xdotool({"mousemove", "--window", std::to_string(window), std::to_string(point["x"].get<int>()),
                     std::to_string(point["y"].get<int>()), "click", "1"});
  }

  size_t windows_of(const AppProcess& app) {
    const auto all = windows.list();
    return static_cast<size_t>(
        std::ranges::count_if(all, [&](WindowId w) { return windows.pid(w) == app.pid(); }));
  }

  bool requested(std::string_view path) { return !origin.requests("GET", path).empty(); }

  fs::path handler_log_;
  fs::path firefox_log_;
  std::string path_;
};

TEST_F(ShellTest, TheInterceptorCancelsQualifyingClicksAndLeavesOtherLinksToTheWebView) {
  for (const char* path : {"/", "/self-target", "/plain-target", "/outside-blank", "/outer-blank"})
    origin.serve_html(path, kLinksPage);
  auto app = launch_app();
  const WindowId window = main_window(*app);
  ASSERT_NE(window, 0u);
  auto ready = origin.wait_for_report([](const json& r) { return r["name"] == "ready" && r["path"] == "/"; });
  ASSERT_TRUE(ready) << app->stderr_text();
  const std::string doc = (*ready)["doc"];
  const json where = (*ready)["where"];

  // A click on an element inside a "_blank" web link: cancelled, and the open call is refused
  // at the application origin (the page sees only an unhandled rejection).
  click(window, where["blank-inner"]);
  auto clicked = origin.wait_for_report([](const json& r) { return r["name"] == "click" && r["target"] == "blank-inner"; });
  ASSERT_TRUE(clicked);
  EXPECT_EQ((*clicked)["doc"], doc);
  EXPECT_EQ((*clicked)["prevented"], true);
  auto rejection = origin.wait_for_report("rejection");
  ASSERT_TRUE(rejection);
  EXPECT_EQ((*rejection)["reason"], "Command plugin:shell|open not allowed by ACL");

  // A "_blank" link to another scheme is left to the web view, which opens no window for it.
  click(window, where["other-scheme-inner"]);
  auto other = origin.wait_for_report([](const json& r) { return r["name"] == "click" && r["target"] == "other-scheme-inner"; });
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)["doc"], doc) << "the window left its page";
  EXPECT_EQ((*other)["prevented"], false);

  // A "_self" link inside a "_blank" one: only the inner link counts, so the window navigates.
  click(window, where["self-inner"]);
  auto self = origin.wait_for_report([](const json& r) { return r["name"] == "ready" && r["path"] == "/self-target"; });
  ASSERT_TRUE(self) << "the _self link did not navigate the window";

  // A link without a target navigates the window itself.
  click(window, (*self)["where"]["plain-inner"]);
  auto plain = origin.wait_for_report([](const json& r) { return r["name"] == "ready" && r["path"] == "/plain-target"; });
  ASSERT_TRUE(plain) << "the plain link did not navigate the window";

  EXPECT_FALSE(requested("/outside-blank"));
  EXPECT_FALSE(requested("/outer-blank"));
  EXPECT_EQ(windows_of(*app), 1u);
  EXPECT_FALSE(fs::exists(handler_log_)) << read_all(handler_log_);
  const auto reports = origin.reports();
  EXPECT_EQ(std::ranges::count_if(reports, [](const json& r) { return r["name"] == "rejection"; }), 1)
      << "exactly one open call, the refused one";
}

TEST_F(ShellTest, OpenOnALocalPageStartsTheDefaultHandlerOrTheNamedProgram) {
  origin.redirect_root_to("app://localhost/shell-open.html");
  auto app = launch_app();
  const WindowId window = main_window(*app);
  ASSERT_NE(window, 0u);
  auto opened = origin.wait_for_report("shell-open");
  ASSERT_TRUE(opened) << app->stderr_text();

  const json expected = json::array({
      {{"args", {{"path", "tel:+4912345"}}}, {"ok", false}, {"error", kScopeRejection}},
      {{"args", {{"path", "ftp://files.example/x"}}}, {"ok", false}, {"error", kScopeRejection}},
      {{"args", {{"path", "https://fenmar.example/never"}, {"with", "bash"}}},
       {"ok", false},
       {"error", "invalid args `with` for command `open`: unknown program bash"}},
      {{"args", {{"path", "https://a"}}}, {"ok", false}, {"error", kScopeRejection}},
      {{"args", {{"path", "https://fenmar.example/default?a=1&b=two words"}}}, {"ok", true}, {"value", nullptr}},
      {{"args", {{"path", "https://fenmar.example/named"}, {"with", "Firefox"}}}, {"ok", true}, {"value", nullptr}},
  });
  EXPECT_EQ((*opened)["results"], expected) << (*opened)["results"].dump(2);

  // The default https handler got the address as one argument, and `firefox` the other one.
  const std::string default_line = "1 https://fenmar.example/default?a=1&b=two words\n";
  const std::string firefox_line = "1 https://fenmar.example/named\n";
  EXPECT_TRUE(Windows::wait_until([&] { return read_all(firefox_log_) == firefox_line; }, 30s))
      << read_all(firefox_log_);
  EXPECT_TRUE(Windows::wait_until([&] { return fs::exists(handler_log_); }, 30s));

  // A real click on the page's "_blank" link reaches the default handler too.
  click(window, (*opened)["inner"]);
  auto clicked = origin.wait_for_report("shell-click");
  ASSERT_TRUE(clicked);
  EXPECT_EQ((*clicked)["prevented"], true);
  const std::string click_line = "1 https://fenmar.example/clicked?via=link\n";
  EXPECT_TRUE(Windows::wait_until([&] { return read_all(handler_log_).size() >= default_line.size() + click_line.size(); }, 30s));
  // Nothing else was started: the rejected calls came first and left no trace.
  EXPECT_EQ(read_all(handler_log_), default_line + click_line);
  EXPECT_EQ(read_all(firefox_log_), firefox_line);
  EXPECT_EQ(windows_of(*app), 1u);
}

}  // namespace
}  // namespace fenmar::e2e
