#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace fenmar::platform {
namespace {

namespace fs = std::filesystem;

TEST(Process, ExecutablePathIsThisTest) {
  auto path = executable_path();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "update_test");
}

TEST(Process, SpawnPassesEveryArgumentVerbatim) {
  std::string dir_pattern = (fs::temp_directory_path() / "fenmar-spawn-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_pattern.data()), nullptr);
  const fs::path dir = dir_pattern;
  const fs::path out = dir / "args";
  const fs::path done = dir / "done";
  // The child writes its arguments one per line, then marks that it is done.
  const std::vector<std::string> args{
      "-c", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"; : > \"$0.done\"", (dir / "").string() + "x",
      "/P", "\"quoted\" arg", "$HOME", "; rm -rf /"};
  ASSERT_TRUE(spawn_detached("sh", args));
  // The child runs on its own; wait for its mark (bounded only so a broken run ends).
  for (int i = 0; i < 1000 && !fs::exists(dir / "x.done"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(dir / "x.done"));
  std::ifstream in(dir / "x.args");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "/P\n\"quoted\" arg\n$HOME\n; rm -rf /\n");
  fs::remove_all(dir);
}

TEST(Process, SpawnOfAMissingProgramFails) {
  auto spawned = spawn_detached("/nonexistent/Fenmar-installer.exe", std::vector<std::string>{"/P"});
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error().message, "No such file or directory");
  auto on_path = spawn_detached("msiexec.exe", std::vector<std::string>{"/i"});
  ASSERT_FALSE(on_path);
  EXPECT_EQ(on_path.error().message, "No such file or directory");
}

}  // namespace
}  // namespace fenmar::platform
