// The web view's content process dying under the program (killed here with SIGKILL, as the
// kernel's out-of-memory killer would): the page comes back in the same window, at most three
// times a minute, and nothing meant for the dead page reaches the one that replaced it.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/harness/e2e.h"

namespace fenmar::e2e {
namespace {

using WebProcessTest = E2eTest;
using json = nlohmann::json;

// The program's web content processes: its descendants named WebKitWebProcess that still run.
std::set<pid_t> web_processes(pid_t program) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces and parentheses; it ends at the last ')'.
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
    char state = line[close + 2];
    pid_t parent = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
    pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    children[parent].push_back(pid);
    if (state != 'Z') names[pid] = line.substr(open + 1, close - open - 1);
  }
  std::set<pid_t> found;
  std::vector<pid_t> pending = {program};
  while (!pending.empty()) {
    pid_t pid = pending.back();
    pending.pop_back();
    for (pid_t child : children[pid]) {
      // The kernel keeps the first 15 bytes of a program's name.
      if (names[child] == std::string_view("WebKitWebProcess").substr(0, 15)) found.insert(child);
      pending.push_back(child);
    }
  }
  return found;
}

// Kills every web content process of the program; returns how many there were.
size_t kill_web_processes(pid_t program) {
  auto found = web_processes(program);
  for (pid_t pid : found) ::kill(pid, SIGKILL);
  return found.size();
}

// "/" sends the window on to a page of its own, which reports each time it loads.
void serve_work_page(TestOrigin& origin) {
  origin.serve_html("/", "<script>location.replace('/work?tab=2')</script>");
  origin.serve_html("/work", "<script src=/report.js></script><script>report('work', {})</script>");
}

// How often the page reported that it loaded, in the origin's request log.
size_t work_loads(const std::vector<Request>& log) {
  size_t count = 0;
  for (const auto& request : log) {
    if (request.method != "POST" || request.path != "/report") continue;
    json report = request.json();
    if (report.is_object() && report.value("name", "") == "work" && report.value("href", "") == TestOrigin::url("/work?tab=2"))
      ++count;
  }
  return count;
}

size_t work_loads(const TestOrigin& origin) { return work_loads(origin.requests()); }

bool wait_for_work_loads(const TestOrigin& origin, size_t count) {
  return origin.wait_for([&](const std::vector<Request>& log) { return work_loads(log) >= count; });
}

TEST_F(WebProcessTest, TheKilledWebProcessIsReplacedAndThePageItWasOnShownAgainInTheSameWindow) {
  serve_work_page(origin);
  auto app = launch();
  WindowId window = main_window(*app);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for_work_loads(origin, 1)) << app->stderr_text();

  for (size_t death = 1; death <= 2; ++death) {
    SCOPED_TRACE(testing::Message() << "death " << death);
    ASSERT_GT(kill_web_processes(app->pid()), 0u) << "no web process found";
    ASSERT_TRUE(wait_for_work_loads(origin, death + 1)) << "the page did not come back\n" << app->stderr_text();
    EXPECT_EQ(work_loads(origin), death + 1);
    EXPECT_EQ(origin.requests("GET", "/work").size(), death + 1);
    EXPECT_EQ(origin.requests("GET", "/").size(), 1u) << "the window went back to its start address";
  }
  EXPECT_TRUE(app->running());
  EXPECT_TRUE(windows.viewable(window));
  EXPECT_EQ(windows.find("Fenmar", app->pid(), 1s), window) << "the window was replaced";

  windows.close(window);
  auto status = app->wait_exit(30s);
  ASSERT_TRUE(status) << "still running after the close";
  EXPECT_EQ(*status, (ExitStatus{0, 0})) << app->stderr_text();
}

TEST_F(WebProcessTest, AFourthDeathWithinAMinuteLeavesTheWebViewAsItIs) {
  serve_work_page(origin);
  // The backend's debug output (GLib writes it to standard output) says what it decided each time.
  auto app = launch({.env = {{"G_MESSAGES_DEBUG", "fenmar-desktop"}}});
  auto output = [&] { return app->stdout_text() + app->stderr_text(); };
  WindowId window = main_window(*app);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for_work_loads(origin, 1)) << app->stderr_text();
  const std::string page = TestOrigin::url("/work?tab=2");
  const std::string ended = "the web process of window main ended (crashed or was killed); ";

  for (size_t death = 1; death <= 3; ++death) {
    SCOPED_TRACE(testing::Message() << "death " << death);
    ASSERT_GT(kill_web_processes(app->pid()), 0u) << "no web process found";
    ASSERT_TRUE(wait_for_work_loads(origin, death + 1)) << "the page did not come back\n" << app->stderr_text();
    EXPECT_NE(output().find(ended + "showing " + page + " again (" + std::to_string(death) + " of 3 in 60 seconds)"),
              std::string::npos)
        << output();
  }

  ASSERT_GT(kill_web_processes(app->pid()), 0u) << "no web process found";
  const std::string given_up =
      ended + "not showing its page again: it was shown again 3 times in the last 60 seconds";
  EXPECT_TRUE(Windows::wait_until([&] { return output().find(given_up) != std::string::npos; }, 30s)) << output();
  // The reload would have been asked for right after the decision; give it time to show.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(origin.requests("GET", "/work").size(), 4u);
  EXPECT_EQ(work_loads(origin), 4u);
  EXPECT_TRUE(app->running());
  EXPECT_TRUE(windows.viewable(window));

  windows.close(window);
  auto status = app->wait_exit(30s);
  ASSERT_TRUE(status) << "still running after the close";
  EXPECT_EQ(*status, (ExitStatus{0, 0})) << app->stderr_text();
}

// The call's page on either transport: web-process.html keeps the bridge on the native channel
// (answers are scripts run in the page), web-process-post.html uses the ipc scheme (answers are
// responses to requests of the dead process).
class DeadPageCallTest : public E2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeadPageCallTest, ACallOfTheDeadPageGetsNoAnswerInThePageThatReplacedIt) {
  // The first document leaves a call waiting on the host; the test kills its process; the
  // document that comes back lets the host answer it, and sees nothing of that answer.
  const std::string page = std::string("app://localhost/") + GetParam();
  std::atomic<int> documents{0};
  origin.on_get("/e2e/role", [&](const Request&) { return Response::text(200, documents++ == 0 ? "hold" : "release"); });
  origin.redirect_root_to(page);
  auto app = launch();
  WindowId window = main_window(*app);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(origin.wait_for_report("held")) << app->stderr_text();

  ASSERT_GT(kill_web_processes(app->pid()), 0u) << "no web process found";
  auto released = origin.wait_for_report("released");
  ASSERT_TRUE(released) << app->stderr_text();
  EXPECT_EQ((*released)["href"], page);
  EXPECT_EQ((*released)["released"], 1) << "the dead page's call was not still waiting";
  EXPECT_EQ((*released)["lateWarnings"], json::array()) << "the dead page's answer ran in the new one";
  EXPECT_EQ((*released)["version"], (json{{"resolved", "0.1.2"}})) << "the new page's own calls are answered";
  for (const auto& report : origin.reports()) EXPECT_NE(report.value("name", ""), "late-answer") << report;

  windows.close(window);
  auto status = app->wait_exit(30s);
  ASSERT_TRUE(status) << "still running after the close";
  EXPECT_EQ(*status, (ExitStatus{0, 0})) << app->stderr_text();
}

INSTANTIATE_TEST_SUITE_P(BothTransports, DeadPageCallTest, ::testing::Values("web-process.html", "web-process-post.html"),
                         [](const auto& info) {
                           return std::string(info.param) == "web-process.html" ? "NativeChannel" : "IpcScheme";
                         });

}  // namespace
}  // namespace fenmar::e2e
