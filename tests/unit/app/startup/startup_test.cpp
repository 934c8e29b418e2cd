#include "app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/config/identity.h"
#include "app/facilities.h"
#include "host/core/core.h"
#include "host/testing/memory_backend.h"
#include "platform/folders.h"
#include "platform/instance.h"

namespace fenmar::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using host::testing::MemoryBackend;

std::vector<std::string> names(const std::vector<host::Facility>& facilities) {
  std::vector<std::string> result;
  for (const auto& facility : facilities) result.push_back(facility.name);
  return result;
}

#ifndef _WIN32
// Every run gets folders of its own, so the single-instance lock and any state file stay here.
// A death test's child (started afresh by the threadsafe style) takes its parent's folders,
// which the parent removes: the child ends without tearing down.
struct Startup : ::testing::Test {
  void SetUp() override {
    const char* parents = std::getenv("FENMAR_STARTUP_TEST_ROOT");
    root = parents ? fs::path(parents) : fs::temp_directory_path() / ("fenmar-startup-" + std::to_string(getpid()));
    setenv("FENMAR_STARTUP_TEST_ROOT", root.c_str(), 1);
    fs::remove_all(root);
    for (const char* dir : {"runtime", "config", "data"}) fs::create_directories(root / dir);
    fs::permissions(root / "runtime", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root); }

  // The guard the single-instance facility takes itself, in this run's runtime folder.
  static std::shared_ptr<links::LaunchGuard> guard() { return nullptr; }
  fs::path config_dir() const { return root / "config"; }
#else
// The instance objects of Windows are the session's, shared with the test processes that run
// beside this one: each run starts as an independent instance, as the entry point would hand
// it over when another instance is starting. (tests/windows/single_instance_test.cpp covers the
// guard.) State files go to the roaming application-data folder of the test's Wine prefix.
struct Startup : ::testing::Test {
  static std::shared_ptr<links::LaunchGuard> guard() { return std::make_shared<links::LaunchGuard>(); }
  fs::path config_dir() const { return *platform::config_dir(); }
#endif

  // A backend factory that hands out a MemoryBackend. The backend goes with the app when
  // run_startup returns; the windows it created are kept for the test.
  BackendFactory memory_backend() {
    return [this](const config::Context&) -> Result<std::unique_ptr<host::Backend>> {
      auto backend = std::make_unique<MemoryBackend>();
      prepare(*backend);
      MemoryBackend* loop = backend.get();
      // Runs on the loop after the ready event, like the first thing the user would see.
      loop->post([this, loop] { windows = loop->windows(); });
      return backend;
    };
  }
  std::function<void(MemoryBackend&)> prepare = [](MemoryBackend&) {};
  std::vector<std::shared_ptr<host::testing::MemoryWindow>> windows;
  fs::path root;
  std::ostringstream errors;
};

TEST_F(Startup, AssemblyRegistersTheFiveFacilitiesInTheirFixedOrder) {
  host::Builder builder = assemble(guard());
  EXPECT_THAT(names(builder.facilities()),
              ElementsAre("single-instance", "deep-link", "updater", "shell", "window-state"));
  EXPECT_TRUE(builder.take_setup_hook());
}

TEST_F(Startup, FacilitySetupRunsInRegistrationOrderAfterTheCoreFacilities) {
  // The assembled facilities, each wrapped so that its setup step leaves a mark.
  std::vector<std::string> journal;
  host::Builder assembled = assemble(guard());
  host::Builder builder;
  for (host::Facility facility : assembled.facilities()) {
    auto inner = facility.setup;
    facility.setup = [&journal, inner, name = facility.name](host::App& app) -> Result<void> {
      journal.push_back(name);
      return inner ? inner(app) : Result<void>{};
    };
    builder.facility(std::move(facility));
  }
  auto context = config::generate_context();
  ASSERT_TRUE(context.has_value()) << context.error().message;
  auto app = std::move(builder).build(std::make_unique<MemoryBackend>(), std::move(*context), {"fenmar-desktop"});
  ASSERT_TRUE(app.has_value()) << app.error().message;

  EXPECT_THAT(journal, ElementsAre("single-instance", "deep-link", "updater", "shell", "window-state"));
  auto all = names((*app)->facilities());
  size_t core = host::core::core_facilities().size();
  EXPECT_THAT(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(core), all.end()),
              ElementsAre("single-instance", "deep-link", "updater", "shell", "window-state"));
}

TEST_F(Startup, SetupHookRoutesNewUrlEventsToMain) {
  host::Builder builder = assemble(guard());
  host::SetupHook hook = builder.take_setup_hook();
  auto owned = std::make_unique<MemoryBackend>();
  MemoryBackend* backend = owned.get();
  auto context = config::generate_context();
  ASSERT_TRUE(context.has_value());
  std::string origin = context->config.app_origin;
  auto app = std::move(builder).build(std::move(owned), std::move(*context), {"fenmar-desktop"});
  ASSERT_TRUE(app.has_value()) << app.error().message;

  auto status = (*app)->run([&](host::App& a) -> Result<void> {
    auto result = hook(a);
    a.emit("deep-link://new-url", nlohmann::json::array({"fenmar://anything/projects/7?tab=files#x"}));
    return result;
  });
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_THAT(backend->window("main")->navigations(),
              ElementsAre(origin + "/", origin + "/projects/7?tab=files"));
}

TEST_F(Startup, SetupHookFollowsTheLinkTheProgramWasStartedWith) {
  host::Builder builder = assemble(guard());
  host::SetupHook hook = builder.take_setup_hook();
  auto owned = std::make_unique<MemoryBackend>();
  MemoryBackend* backend = owned.get();
  auto context = config::generate_context();
  ASSERT_TRUE(context.has_value());
  std::string origin = context->config.app_origin;
  auto app = std::move(builder).build(std::move(owned), std::move(*context),
                                      {"fenmar-desktop", "fenmar://x/projects/7?tab=files#x"});
  ASSERT_TRUE(app.has_value()) << app.error().message;
  EXPECT_EQ(backend->window("main"), nullptr);
  auto status = (*app)->run(hook);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_THAT(backend->window("main")->navigations(), ElementsAre(origin + "/", origin + "/projects/7?tab=files"));
}

TEST_F(Startup, OrdinaryRunCreatesMainAndEndsWithTheAppsStatus) {
  int status = run_startup({"fenmar-desktop"}, config::generate_context, memory_backend(), errors, guard());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(errors.str(), "");
  ASSERT_EQ(windows.size(), 1u);
  auto main = windows.front();
  EXPECT_EQ(main->label(), "main");
  EXPECT_EQ(*main->title(), "Fenmar");
  EXPECT_TRUE(main->flags().visible);
  // The exit event reached the window-state facility, which wrote main's geometry.
  auto identifier = config::generate_context()->config.identifier;
  EXPECT_TRUE(fs::exists(config_dir() / identifier / ".window-state.json"));
}

TEST_F(Startup, FatalPathsReportOneLineAndEndWith101) {
  struct Case {
    const char* name;
    ContextFactory context;
    std::function<void(MemoryBackend&)> prepare;
    bool backend_fails;
    const char* report;
  };
  const std::vector<Case> cases = {
      {"constructor fails", [] { return Result<config::Context>(fail("damaged image")); }, {}, false,
       "the generated context failed during its creation: damaged image\n"},
      {"no display", config::generate_context, {}, true,
       "error while running fenmar desktop: cannot open display\n"},
      {"tray icon refused", config::generate_context,
       [](MemoryBackend& b) { b.fail_tray_icon("no notification area"); }, false,
       "error while running fenmar desktop: no notification area\n"},
      {"web view cannot be created", config::generate_context,
       [](MemoryBackend& b) { b.fail_window_creation("web view runtime missing"); }, false,
       "Failed to setup app: web view runtime missing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream report;
    prepare = c.prepare ? c.prepare : [](MemoryBackend&) {};
    BackendFactory factory = memory_backend();
    if (c.backend_fails)
      factory = [](const config::Context&) -> Result<std::unique_ptr<host::Backend>> {
        return fail("cannot open display");
      };
    EXPECT_EQ(run_startup({"fenmar-desktop"}, c.context, factory, report, guard()), kFatalStatus);
    EXPECT_EQ(report.str(), c.report);
  }
}

TEST_F(Startup, TheContextIsCreatedOnItsOwnThread) {
  std::thread::id where;
  auto context = [&]() -> Result<config::Context> {
    where = std::this_thread::get_id();
    return config::generate_context();
  };
  EXPECT_EQ(run_startup({"fenmar-desktop"}, context, memory_backend(), errors, guard()), 0);
  EXPECT_NE(where, std::thread::id());
  EXPECT_NE(where, std::this_thread::get_id());
}

#ifndef _WIN32
// With no room left for the context thread's stack, start-up ends with the fatal report. The
// address space is limited in a fresh process (a threadsafe death test re-executes the binary),
// so no stack cached from an earlier thread can stand in for the new one.
TEST_F(Startup, AContextThreadThatCannotStartIsFatal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves address space beyond any limit this test sets";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer reserves address space beyond any limit this test sets";
#endif
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto start_with_no_room = [this] {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    const rlim_t room = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + 4 * 1024 * 1024;
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    std::ostringstream report;
    int status = run_startup({"fenmar-desktop"}, config::generate_context, memory_backend(), report, guard());
    std::fputs(report.str().c_str(), stderr);
    std::_Exit(status);
  };
  EXPECT_EXIT(start_with_no_room(),
      ::testing::ExitedWithCode(kFatalStatus),
      "^unable to create thread with 8MiB stack: Resource temporarily unavailable \\(os error 11\\)\n$");
}

TEST_F(Startup, TheFrontsGuardIsTakenOverOnlyWhenItIsTheHeldLock) {
  const fs::path runtime = root / "runtime";
  EXPECT_EQ(take_over_front_guard(nullptr, runtime), nullptr);

  const FenmarFrontGuard independent{kFrontIndependent, -1, -1};
  auto taken = take_over_front_guard(&independent, runtime);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->role, links::InstanceGuard::Role::Independent);

  platform::InstanceGuardOptions in_runtime{.folder = [runtime]() -> Result<fs::path> { return runtime; }};
  auto front = links::take_instance_guard(config::kAppIdentifier, {"fenmar-desktop"}, in_runtime);
  ASSERT_EQ(front.role, links::InstanceGuard::Role::First);
  auto* front_objects = dynamic_cast<platform::LockedInstance*>(front.hold.get());
  ASSERT_TRUE(front_objects && front_objects->listener() && front_objects->listener()->listening());
  const auto handed = platform::hand_over_instance(*front.hold);
  const FenmarFrontGuard first{kFrontFirst, handed.lock_fd, handed.listener};
  taken = take_over_front_guard(&first, runtime);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->role, links::InstanceGuard::Role::First);
  auto* objects = dynamic_cast<platform::LockedInstance*>(taken->hold.get());
  ASSERT_TRUE(objects);
  EXPECT_TRUE(objects->lock().locked());
  EXPECT_EQ(objects->paths().socket, runtime / (std::string(config::kAppIdentifier) + "-sic.sock"));
  // The socket the front listens on goes with the lock.
  ASSERT_TRUE(objects->listener());
  EXPECT_TRUE(objects->listener()->listening());
  EXPECT_EQ(objects->listener()->path(), objects->paths().socket);

  // Anything else leaves the guard to the single-instance facility.
  const FenmarFrontGuard no_lock{kFrontFirst, -1, -1};
  const FenmarFrontGuard unknown{7, -1, -1};
  EXPECT_EQ(take_over_front_guard(&no_lock, runtime), nullptr);
  EXPECT_EQ(take_over_front_guard(&unknown, runtime), nullptr);
}

#endif

}  // namespace
}  // namespace fenmar::app
