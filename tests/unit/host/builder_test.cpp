/*
 * Checks how a Builder turns registered facilities into an App: their order, when setup runs, and
 * which error comes back when something fails. Most tests use a Journal, whose facilities note
 * their name when setup runs, so the journal shows which setups ran and in what order. Each build
 * consumes the builder through std::move and takes over a MemoryBackend, so anything a test wants
 * from either must be taken out beforehand. The result is checked with has_value before the app is
 * dereferenced.
 */
#include "host/builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/core/core.h"
#include "host/testing/memory_backend.h"
#include "tests/unit/host/test_context.h"

namespace fenmar::host {
namespace {

using ::testing::ElementsAre;
using testing::MemoryBackend;

std::vector<std::string> names(const std::vector<Facility>& facilities) {
  std::vector<std::string> result;
  for (const auto& facility : facilities) result.push_back(facility.name);
  return result;
}

// The program's facilities as they come after the host's core ones.
std::vector<std::string> program_names(const App& app) {
  auto all = names(app.facilities());
  size_t core = core::core_facilities().size();
  // Cuts off the leading core entries by count alone, so the app must hold at least that many
  // facilities and hold them first.
  return {all.begin() + static_cast<std::ptrdiff_t>(core), all.end()};
}

// Facilities that write their name to a shared journal when set up.
struct Journal {
  std::vector<std::string> entries;
  // The setup lambda captures this, so a Journal must stay in place and outlive every app or
  // builder that may still run its facilities.
  Facility facility(std::string name, Result<void> result = {}) {
    Facility f;
    f.name = name;
    f.setup = [this, name, result](App&) {
      // The name is noted before the result is returned, so a failing setup also leaves an entry.
      entries.push_back(name);
      return result;
    };
    return f;
  }
};

TEST(Builder, KeepsRegistrationOrderAndMovesARegisteredNameToTheEnd) {
  Journal journal;
  Builder builder;
  builder.facility(journal.facility("a")).facility(journal.facility("b")).facility(journal.facility("c"));
  EXPECT_THAT(names(builder.facilities()), ElementsAre("a", "b", "c"));

  // Registering an equal name drops the old entry and appends the new one: a, b, c becomes b, c,
  // a. The scripts show that the last entry is the replacement and not the old facility moved
  // along.
  Facility replacement = journal.facility("a");
  replacement.scripts = {"replacement"};
  builder.facility(replacement);
  EXPECT_THAT(names(builder.facilities()), ElementsAre("b", "c", "a"));
  EXPECT_THAT(builder.facilities().back().scripts, ElementsAre("replacement"));
}

TEST(Builder, BuildPutsCoreFacilitiesFirstAndSetsUpTheRestInRegistrationOrder) {
  Journal journal;
  Builder builder;
  builder.facility(journal.facility("single-instance"))
      .facility(journal.facility("deep-link"))
      .facility(journal.facility("updater"))
      .facility(journal.facility("single-instance"));  // re-registered: now last
  auto app = std::move(builder).build(std::make_unique<MemoryBackend>(), test::context(), {"fenmar"});
  ASSERT_TRUE(app.has_value()) << app.error().message;

  // The first star opens the Result, the second the pointer to the App.
  EXPECT_THAT(program_names(**app), ElementsAre("deep-link", "updater", "single-instance"));
  EXPECT_THAT(journal.entries, ElementsAre("deep-link", "updater", "single-instance"));
  auto core = names(core::core_facilities());
  auto all = names((*app)->facilities());
  EXPECT_TRUE(std::equal(core.begin(), core.end(), all.begin()));
  EXPECT_THAT((*app)->args(), ElementsAre("fenmar"));
}

TEST(Builder, FirstFailingSetupEndsTheBuildWithItsError) {
  Journal journal;
  Builder builder;
  builder.facility(journal.facility("one"))
      .facility(journal.facility("two", fail("two refused")))
      .facility(journal.facility("three", fail("three refused")));
  // Setup stops at "two": its error is the one returned, and "three" never reaches the journal
  // although it would fail as well.
  auto app = std::move(builder).build(std::make_unique<MemoryBackend>(), test::context(), {});
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error().message, "two refused");
  EXPECT_THAT(journal.entries, ElementsAre("one", "two"));
}

TEST(Builder, SetupStepsRunOnceAndTheTrayIconExistsBeforeThem) {
  auto backend = std::make_unique<MemoryBackend>();
  // Taken before the backend is moved into build, because the unique_ptr is empty afterwards. The
  // pointer is used only while the app is in scope.
  MemoryBackend* memory = backend.get();
  bool tray_seen = false;
  int runs = 0;
  Facility facility;
    facility.name = "probe";
  facility.setup = [&](App&) -> Result<void> {
    tray_seen = memory->tray_icon_present();
    ++runs;
    return {};
  };
  Builder builder;
  builder.facility(facility);
  auto app = std::move(builder).build(std::move(backend), test::context(), {});
  ASSERT_TRUE(app.has_value());
  EXPECT_TRUE(tray_seen);
  EXPECT_EQ(memory->tray_icon()->id, "main");
  // A further setup call on a built app succeeds without running the facility again, so the count
  // stays at 1.
  ASSERT_TRUE((*app)->setup().has_value());
  EXPECT_EQ(runs, 1);
}

TEST(Builder, TrayIconFailureEndsTheBuildBeforeTheProgramsFacilities) {
  auto backend = std::make_unique<MemoryBackend>();
  backend->fail_tray_icon("no tray here");
  Journal journal;
  Builder builder;
  builder.facility(journal.facility("single-instance"));
  auto app = std::move(builder).build(std::move(backend), test::context(), {});
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error().message, "no tray here");
  EXPECT_TRUE(journal.entries.empty());
}

TEST(Builder, TakesTheOneSetupHookOut) {
  Builder builder;
  int calls = 0;
  builder.setup([&](App&) -> Result<void> {
    ++calls;
    return {};
  });
  // A second hook replaces the first. The different steps tell the cases apart: 10 means only the
  // second ran, 1 only the first, and 11 both.
  builder.setup([&](App&) -> Result<void> {
    calls += 10;
    return {};
  });
  // The hook has to leave the builder before build consumes it; it is then handed to run, which
  // calls it once.
  auto hook = builder.take_setup_hook();
  ASSERT_TRUE(hook);
  auto app = std::move(builder).build(std::make_unique<MemoryBackend>(), test::context(), {});
  ASSERT_TRUE(app.has_value());
  ASSERT_TRUE((*app)->run(hook).has_value());
  EXPECT_EQ(calls, 10);
}

}  // namespace
}  // namespace fenmar::host
