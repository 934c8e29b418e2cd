/*
 * Checks that instance_names builds the window class, window title and mutex name by appending a
 * different fixed suffix to the identifier.
 */
#include "platform/instance_names.h"

#include <gtest/gtest.h>

namespace fenmar::platform {
namespace {

TEST(InstanceNames, AreTheIdentifierWithAFixedSuffixEach) {
  const auto names = instance_names("com.fenmar.desktop");
  EXPECT_EQ(names.window_class, "com.fenmar.desktop-sic");
  EXPECT_EQ(names.window_title, "com.fenmar.desktop-siw");
  EXPECT_EQ(names.mutex, "com.fenmar.desktop-sim");
}

}  // namespace
}  // namespace fenmar::platform
