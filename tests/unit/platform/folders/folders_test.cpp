/*
 * Checks how the folder functions choose a path from environment variables and when they refuse a
 * directory. The fixture gives a test its own scratch folder and an Env through which it changes
 * variables; because these belong to the whole process, Env puts them back when the fixture is
 * destroyed, after TearDown. The directory tests work on real file system entries and compare mode
 * bits and exact error texts.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace fenmar::platform {
namespace {

namespace fs = std::filesystem;

// Sets or unsets environment variables for one test and puts them back afterwards.
class Env {
 public:
  ~Env() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, std::optional<std::string> value) {
    // Only the first change of a name records the old value. After set("X", "a"), a later set("X",
    // "b") must not save "a", or the destructor would restore a value the test itself put there.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }

 private:
  // An empty optional means the variable did not exist before, which is not the same as existing
  // with an empty value.
  std::map<std::string, std::optional<std::string>> saved_;
};

struct Folders : ::testing::Test {
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart; a folder left behind by
    // an earlier process with the same id is removed first.
    scratch = fs::temp_directory_path() / ("fenmar-folders-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
  }
  void TearDown() override {
    std::error_code ignored;
    // Owner rights come back first, since a folder without them could not be emptied; errors go to
    // ignored so that cleaning up does not throw on them.
    fs::permissions(scratch, fs::perms::owner_all, ignored);
    fs::remove_all(scratch, ignored);
  }
  fs::path scratch;
  Env env;
};

TEST_F(Folders, XdgVariablesWinWhenAbsoluteAndHomeFallbacksOtherwise) {
  env.set("HOME", "/home/someone");
  struct Case {
    const char* variable;
    Result<fs::path> (*resolve)();
    const char* fallback;
  };
  for (const Case& c : {Case{"XDG_CONFIG_HOME", config_dir, "/home/someone/.config"},
                        Case{"XDG_DATA_HOME", data_dir, "/home/someone/.local/share"},
                        Case{"XDG_CACHE_HOME", cache_dir, "/home/someone/.cache"}}) {
    SCOPED_TRACE(c.variable);
    env.set(c.variable, "/custom/place");
    EXPECT_EQ(c.resolve().value(), fs::path("/custom/place"));
    env.set(c.variable, std::nullopt);
    EXPECT_EQ(c.resolve().value(), fs::path(c.fallback));
    // An empty value counts as unset: the fallback under HOME is expected, not an empty path.
    env.set(c.variable, "");
    EXPECT_EQ(c.resolve().value(), fs::path(c.fallback));
    env.set(c.variable, "relative/dir");  // relative values are to be ignored
    EXPECT_EQ(c.resolve().value(), fs::path(c.fallback));
  }
}

TEST_F(Folders, TempDirFollowsTmpdir) {
  env.set("TMPDIR", "/var/tmp");
  EXPECT_EQ(temp_dir(), fs::path("/var/tmp"));
  env.set("TMPDIR", std::nullopt);
  EXPECT_EQ(temp_dir(), fs::path("/tmp"));
}

TEST_F(Folders, RuntimeDirFallbackIsAPrivateFolderOfOurs) {
  env.set("XDG_RUNTIME_DIR", "/run/user/4242");
  EXPECT_EQ(runtime_dir().value(), fs::path("/run/user/4242"));

  env.set("XDG_RUNTIME_DIR", std::nullopt);
  // Without XDG_RUNTIME_DIR the folder is made below the temporary directory, so TMPDIR steers it
  // into scratch, which TearDown removes.
  env.set("TMPDIR", scratch.string());
  auto dir = runtime_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  EXPECT_EQ(*dir, scratch / ("fenmar-runtime-" + std::to_string(getuid())));
  struct stat info{};
  ASSERT_EQ(lstat(dir->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(runtime_dir().value(), *dir);  // found again on the next call

  // Opened to others by someone: refused rather than used.
  chmod(dir->c_str(), 0755);
  auto open = runtime_dir();
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error().message, dir->string() + " is open to other users");

  // A symlink planted in its place: refused.
  fs::remove(*dir);
  fs::create_directory(scratch / "elsewhere");
  fs::create_directory_symlink(scratch / "elsewhere", *dir);
  auto planted = runtime_dir();
  ASSERT_FALSE(planted.has_value());
  EXPECT_EQ(planted.error().message, dir->string() + " is not a directory");
}

TEST_F(Folders, PrivateDirIsMadeWithItsParentsAndRefusedWhenNotOurAlone) {
  // Missing, with missing parents: made, 0700 (the parents as usual).
  const fs::path made = scratch / "cache" / "com.fenmar.test" / "tray";
  auto dir = private_dir(made);
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(*dir, made);
  struct stat info{};
  ASSERT_EQ(lstat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(private_dir(made));  // and found again

  fs::create_directory(scratch / "open");
  // chmod sets the mode exactly, whatever the umask left when the folder was created.
  chmod((scratch / "open").c_str(), 0755);
  { std::ofstream(scratch / "file") << "x"; }
  // The link leads to a folder that private_dir accepted above, so the refusal comes from the link
  // itself.
  fs::create_directory_symlink(made, scratch / "link");
  const std::pair<fs::path, std::string> refused[] = {
      {scratch / "open", (scratch / "open").string() + " is open to other users"},
      {scratch / "file", (scratch / "file").string() + " is not a directory"},
      {scratch / "link", (scratch / "link").string() + " is not a directory"},
      {scratch / "file" / "below", "cannot create " + (scratch / "file" / "below").string() + ": Not a directory"},
  };
  for (const auto& [path, message] : refused) {
    const auto result = private_dir(path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().message, message);
  }
}

}  // namespace
}  // namespace fenmar::platform
