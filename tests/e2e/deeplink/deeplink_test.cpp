// Deep links and the single-instance hand-off, on the real program: a first launch opens the
// start page, later launches hand their command line over and end with status 0, and the
// running instance navigates `main` to the page a link names. Observed in the test origin's
// request log (a navigation is a GET of the page), the window tree and the runtime folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "tests/e2e/harness/e2e.h"

namespace fenmar::e2e {
namespace {

namespace fs = std::filesystem;

class DeepLinkTest : public E2eTest {
 protected:
  // Starts the first instance and waits until its start page has loaded.
  void start_first(std::vector<std::string> args = {}) {
    first_ = launch(LaunchOptions{.args = std::move(args)});
    window_ = main_window(*first_);
    ASSERT_NE(window_, 0u);
    ASSERT_TRUE(origin.wait_for_report("loaded")) << first_->stderr_text();
  }

  // A later launch with these arguments; it must hand over and end with status 0.
  void launch_second(std::vector<std::string> args) {
    auto second = launch(LaunchOptions{.args = std::move(args)});
    const auto status = second->wait_exit(30s);
    ASSERT_TRUE(status) << "the second launch is still running";
    EXPECT_EQ(*status, (ExitStatus{0, 0})) << second->stderr_text();
  }

  size_t gets(std::string_view target) {
    const auto all = origin.requests();
    return static_cast<size_t>(std::ranges::count_if(
        all, [&](const Request& r) { return r.method == "GET" && r.target == target; }));
  }
  bool wait_for_get(std::string_view target) {
    return origin.wait_for([&](const std::vector<Request>& log) {
      return std::ranges::any_of(log, [&](const Request& r) { return r.method == "GET" && r.target == target; });
    }, 30s);
  }
  // Hand-offs are handled in order, so once a marker launch has navigated, everything that
  // earlier hand-offs asked for has been asked for too.
  void settle() {
    const std::string marker = "/marker-" + std::to_string(++markers_);
    launch_second({"--marker", "fenmar://marker" + marker});
    ASSERT_TRUE(wait_for_get(marker)) << "the marker launch did not navigate";
  }

  std::unique_ptr<AppProcess> first_;
  WindowId window_ = 0;
  int markers_ = 0;
};

TEST_F(DeepLinkTest, WorkedExamplesNavigateToTheDocumentedPages) {
  start_first();
  const std::vector<std::pair<std::string, std::string>> examples{
      {"fenmar://open/chat/42?tab=files#top", "/chat/42?tab=files"},
      {"fenmar:///settings", "/settings"},
      {"fenmar://x/a/../b?", "/b?"},
      {"FENMAR://x/y", "/y"},
      {"fenmar://x/a b/\xC3\xA9?q=1 2", "/a%20b/%C3%A9?q=1%202"},
      {"fenmar://user:secret@elsewhere.example:99/p", "/p"},
      {"fenmar://anything", "/"},
  };
  for (const auto& [link, target] : examples) {
    origin.clear_log();
    launch_second({link});
    EXPECT_TRUE(wait_for_get(target)) << link << " did not reach " << target;
    // Only the origin's own pages were asked for.
    for (const auto& r : origin.requests()) {
      EXPECT_TRUE(r.target == target || r.path == "/report" || r.path == "/report.js" || r.path == "/favicon.ico")
          << link << ": " << r.target;
    }
  }
}

TEST_F(DeepLinkTest, LinksThatLeadNowhereNavigateNothing) {
  start_first();
  origin.clear_log();
  for (const std::string& link :
       {TestOrigin::url("/foreign"), std::string("fenmarx://x/foreign"), std::string("fenmar:foreign"),
        std::string("fenmar:@127.0.0.1/foreign"), std::string("fenmar::47444/foreign"), std::string("not a link")}) {
    launch_second({link});
  }
  settle();
  for (const auto& r : origin.requests()) {
    EXPECT_EQ(r.target.find("foreign"), std::string::npos) << r.target;
  }
  EXPECT_EQ(gets("/"), 0u);
}

TEST_F(DeepLinkTest, SecondLaunchesNavigateAsTheirArgumentsSay) {
  start_first();

  origin.clear_log();
  launch_second({"fenmar://x/sole"});
  ASSERT_TRUE(wait_for_get("/sole"));
  launch_second({"--switch", "fenmar://x/switched"});
  ASSERT_TRUE(wait_for_get("/switched"));
  launch_second({"FENMAR://x/upper"});
  ASSERT_TRUE(wait_for_get("/upper"));
  launch_second({"--switch", "fenmar://x/bar|rest"});
  ASSERT_TRUE(wait_for_get("/bar"));
  settle();
  // A sole lower-case link is asked for twice (the facility's event, then the hand-off scan),
  // but both requests reach the web view in one turn of the loop and it loads the page once; the
  // two asks are counted by the unit tests on the in-memory backend.
  EXPECT_GE(gets("/sole"), 1u);
  EXPECT_EQ(gets("/switched"), 1u);
  EXPECT_EQ(gets("/upper"), 1u);
  EXPECT_EQ(gets("/bar"), 1u);
  for (const auto& r : origin.requests()) EXPECT_EQ(r.target.find("rest"), std::string::npos) << r.target;
}

TEST_F(DeepLinkTest, SecondLaunchWithoutArgumentsOnlyBringsMainForward) {
  start_first();
  origin.clear_log();
  launch_second({});
  settle();
  EXPECT_EQ(origin.requests("GET", "/").size(), 0u);
  EXPECT_TRUE(windows.viewable(window_));
  EXPECT_TRUE(Windows::wait_until([&] { return windows.active() == window_; }, 10s));
  // Still the one window of the one instance.
  const auto all = windows.list();
  EXPECT_EQ(std::ranges::count_if(all, [&](WindowId w) { return windows.pid(w) == std::optional<pid_t>(first_->pid()); }), 1);
}

TEST_F(DeepLinkTest, FirstLaunchWithALinkOpensThatPage) {
  // A user clicks a link while the program is closed: the program starts and shows that page.
  auto app = launch(LaunchOptions{.args = {"fenmar://open/started/here?with=query#top"}});
  window_ = main_window(*app);
  ASSERT_NE(window_, 0u);
  EXPECT_TRUE(wait_for_get("/started/here?with=query")) << app->stderr_text();
  first_ = std::move(app);
  settle();
  EXPECT_EQ(gets("/started/here?with=query"), 1u);
}

TEST_F(DeepLinkTest, ASecondLaunchDuringStartUpIsHandedOverAndItsLinkFollowed) {
  // The second launch comes while the first is still loading its user interface.
  auto first = launch();
  std::this_thread::sleep_for(150ms);
  auto second = launch(LaunchOptions{.args = {"fenmar://x/during-start-up?n=1"}});
  const auto status = second->wait_exit(30s);
  ASSERT_TRUE(status) << "the second launch runs as an instance of its own";
  EXPECT_EQ(*status, (ExitStatus{0, 0})) << second->stderr_text();
  window_ = main_window(*first);
  ASSERT_NE(window_, 0u);
  EXPECT_TRUE(wait_for_get("/during-start-up?n=1")) << first->stderr_text();
  first_ = std::move(first);
  settle();
  // One window ever: the second launch never showed one of its own.
  const auto all = windows.list();
  EXPECT_EQ(std::ranges::count_if(all, [&](WindowId w) { return windows.title(w) == "Fenmar"; }), 1);
  EXPECT_EQ(std::ranges::count_if(all, [&](WindowId w) { return windows.pid(w) == std::optional<pid_t>(second->pid()); }), 0);
}

TEST_F(DeepLinkTest, AMinimisedMainStaysMinimisedAndAsksForAttention) {
  start_first();
  windows.minimize(window_);
  ASSERT_TRUE(Windows::wait_until([&] { return windows.iconic(window_); }, 10s));
  origin.clear_log();

  launch_second({"fenmar://x/while-minimised?q=1"});
  EXPECT_TRUE(wait_for_get("/while-minimised?q=1"));
  launch_second({});  // and without a link
  settle();
  // Nothing restores it; a restore would have reached the window manager long since.
  EXPECT_FALSE(Windows::wait_until([&] { return !windows.iconic(window_); }, 2s)) << "main was restored";
  EXPECT_TRUE(windows.urgent(window_));
  // The user comes to it: the request for attention ends.
  windows.activate(window_);
  EXPECT_TRUE(Windows::wait_until([&] { return !windows.urgent(window_); }, 10s));
}

TEST_F(DeepLinkTest, ARuntimeFolderWithALongPathStillHandsOver) {
  // A socket address holds 107 bytes of path; this folder's path alone is longer.
  fs::path runtime = sandbox.root() / "run";
  runtime /= std::string(150 - runtime.native().size() - 1, 'r');
  ASSERT_EQ(runtime.native().size(), 150u);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const Environment env{{"XDG_RUNTIME_DIR", runtime.string()}};

  first_ = launch(LaunchOptions{.env = env});
  window_ = main_window(*first_);
  ASSERT_NE(window_, 0u);
  ASSERT_TRUE(origin.wait_for_report("loaded")) << first_->stderr_text();
  auto second = launch(LaunchOptions{.args = {"fenmar://x/long-folder"}, .env = env});
  const auto status = second->wait_exit(30s);
  ASSERT_TRUE(status) << "the second launch runs as an instance of its own";
  EXPECT_EQ(*status, (ExitStatus{0, 0})) << second->stderr_text();
  EXPECT_TRUE(wait_for_get("/long-folder"));

  windows.close(window_);
  EXPECT_EQ(first_->wait_exit(30s), (ExitStatus{0, 0}));
  // Nothing of ours stays behind (other programs, the session bus's say, may leave theirs).
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(runtime)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(std::ranges::count_if(left, [](const std::string& name) { return name.find("fenmar") != std::string::npos; }), 0)
      << "left in the runtime folder: " << testing::PrintToString(left);
}

TEST_F(DeepLinkTest, ARunningInstanceThatDoesNotAnswerLetsTheSecondLaunchGoWithStatusZero) {
  start_first();
  origin.clear_log();
  ASSERT_EQ(::kill(first_->pid(), SIGSTOP), 0);
  launch_second({"--switch", "fenmar://x/late"});  // waits for the bound, then ends
  ASSERT_EQ(::kill(first_->pid(), SIGCONT), 0);
  // The message waited in the socket; the instance handles it once it runs again.
  EXPECT_TRUE(wait_for_get("/late")) << first_->stderr_text();
}

TEST_F(DeepLinkTest, LockHeldWithoutAnyoneListeningStartsAnIndependentInstance) {
  // Someone holds the instance lock but has no socket: the launch runs on its own.
  start_first();
  const auto runtime = sandbox.runtime_dir();
  fs::path lock_file;
  for (const auto& entry : fs::directory_iterator(runtime)) {
    if (entry.path().native().ends_with("-sim.lock")) lock_file = entry.path();
  }
  ASSERT_FALSE(lock_file.empty()) << "no instance lock in the runtime folder";
  fs::path socket_file = lock_file.native().substr(0, lock_file.native().size() - 9) + "-sic.sock";
  ASSERT_TRUE(fs::is_socket(socket_file));

  // Closing ends the instance: socket removed, lock released and its file removed.
  windows.close(window_);
  ASSERT_EQ(first_->wait_exit(30s), (ExitStatus{0, 0}));
  EXPECT_FALSE(fs::exists(socket_file));
  EXPECT_FALSE(fs::exists(lock_file));

  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the lock was not released at exit";
  origin.clear_log();
  auto independent = launch(LaunchOptions{.args = {"fenmar://x/independent"}});
  EXPECT_NE(main_window(*independent), 0u);
  // It opens the link it was started with, as any first launch does.
  EXPECT_TRUE(wait_for_get("/independent"));
  EXPECT_TRUE(independent->running());
  EXPECT_FALSE(fs::exists(socket_file));
  ::close(fd);
}

}  // namespace
}  // namespace fenmar::e2e
