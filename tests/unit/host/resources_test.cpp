/*
 * Checks the table that hands out numeric ids for shared values of any type. Ids come from a
 * replaceable source, and a value is found again only by its id together with its type. The table
 * shares ownership, so closing an id or clearing the table drops its reference.
 */
#include "host/resources.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace fenmar::host {
namespace {

struct Update {
  std::string version;
};
struct Download {
  std::vector<uint8_t> bytes;
};

TEST(ResourceTable, IdsAreUniqueEvenWhenTheSourceRepeatsItself) {
  std::vector<uint32_t> draws = {7, 7, 7, 9, 9, 3};
  size_t next = 0;
  // An id already in use is drawn again: the first add takes 7, the second skips two 7s and takes
  // 9, the third skips a 9 and takes 3. That uses exactly the six draws.
  ResourceTable table([&] { return draws[next++]; });
  EXPECT_EQ(table.add(std::make_shared<Update>()), 7u);
  EXPECT_EQ(table.add(std::make_shared<Update>()), 9u);
  EXPECT_EQ(table.add(std::make_shared<Update>()), 3u);
  EXPECT_EQ(table.size(), 3u);
}

TEST(ResourceTable, DefaultSourceGivesDistinctIds) {
  ResourceTable table;
  std::set<uint32_t> ids;
  for (int i = 0; i < 200; ++i) ids.insert(table.add(std::make_shared<int>(i)));
  EXPECT_EQ(ids.size(), 200u);
}

TEST(ResourceTable, LookupIsTypedAndCloseRemoves) {
  ResourceTable table;
  uint32_t update = table.add(std::make_shared<Update>(Update{"1.0.0"}));
  uint32_t download = table.add(std::make_shared<Download>(Download{{1, 2, 3}}));

  ASSERT_NE(table.get<Update>(update), nullptr);
  EXPECT_EQ(table.get<Update>(update)->version, "1.0.0");
  // A handle of another kind is not found, whichever way round.
  EXPECT_EQ(table.get<Download>(update), nullptr);
  EXPECT_EQ(table.get<Update>(download), nullptr);
  EXPECT_EQ(table.get<Update>(update ^ download ^ 1u), nullptr);

  EXPECT_TRUE(table.close(update));
  EXPECT_FALSE(table.close(update));
  EXPECT_EQ(table.get<Update>(update), nullptr);
  EXPECT_NE(table.get<Download>(download), nullptr);
}

TEST(ResourceTable, ClearReleasesEveryValue) {
  ResourceTable table;
  auto held = std::make_shared<Update>();
  std::weak_ptr<Update> watch = held;
  // Moving the pointer in leaves the table as sole owner, so the weak pointer can expire only if
  // clear really releases the value.
  table.add(std::move(held));
  table.add(std::make_shared<int>(1));
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace fenmar::host
