/*
 * Checks the POSIX side of starting programs by running real shell scripts and looking at what
 * they leave behind. Detached children cannot be waited for, so they write files that the test
 * polls for, while run_and_wait returns the program's end directly. The last test forks a caller
 * of its own, because a start that waits for the caller's exit cannot be observed from the caller
 * itself.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace fenmar::platform {
namespace {

namespace fs = std::filesystem;

TEST(Process, ExecutablePathIsThisTest) {
  auto path = executable_path();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_TRUE(path->is_absolute());
  // This is the name of the test binary, so renaming the build target breaks the check.
  EXPECT_EQ(path->filename(), "update_test");
}

TEST(Process, SpawnPassesEveryArgumentVerbatim) {
  // mkdtemp replaces the XXXXXX in place, so the string must be writable and dir can be set only
  // afterwards.
  std::string dir_pattern = (fs::temp_directory_path() / "fenmar-spawn-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_pattern.data()), nullptr);
  const fs::path dir = dir_pattern;
  const fs::path out = dir / "args";
  const fs::path done = dir / "done";
  // The child writes its arguments one per line, then marks that it is done.
  const std::vector<std::string> args{
      "-c", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"; : > \"$0.done\"", (dir / "").string() + "x",
      "/P", "\"quoted\" arg", "$HOME", "; rm -rf /"};
  // With sh -c the argument after the script becomes $0, here the path prefix for x.args and
  // x.done, and the rest become "$@". That is why the expected text starts at /P.
  ASSERT_TRUE(spawn_detached("sh", args));
  // The child runs on its own; wait for its mark (bounded only so a broken run ends).
  for (int i = 0; i < 1000 && !fs::exists(dir / "x.done"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(dir / "x.done"));
  std::ifstream in(dir / "x.args");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "/P\n\"quoted\" arg\n$HOME\n; rm -rf /\n");
  fs::remove_all(dir);
}

// A failed exec must reach the caller as an error, both for a path and for a bare name searched on
// PATH.
TEST(Process, SpawnOfAMissingProgramFails) {
  auto spawned = spawn_detached("/nonexistent/Fenmar-installer.exe", std::vector<std::string>{"/P"});
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error().message, "No such file or directory");
  auto on_path = spawn_detached("msiexec.exe", std::vector<std::string>{"/i"});
  ASSERT_FALSE(on_path);
  EXPECT_EQ(on_path.error().message, "No such file or directory");
}

// Either a status or a signal is set, not both; 15 is SIGTERM. Standard output is not captured, so
// "out" is missing from the expected text.
TEST(Process, RunAndWaitReportsHowTheProgramEnded) {
  struct Case {
    std::string script;
    std::optional<int> status;
    std::optional<int> signal;
    std::string error_output;
  } cases[] = {
      {"exit 0", 0, std::nullopt, ""},
      {"echo out; echo 'E: broken' >&2; exit 100", 100, std::nullopt, "E: broken\n"},
      {"read line; echo \"stdin: [$line]\" >&2; exit 3", 3, std::nullopt, "stdin: []\n"},  // stdin is empty
      {"kill -TERM $$", std::nullopt, 15, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto end = run_and_wait("sh", std::vector<std::string>{"-c", c.script});
    ASSERT_TRUE(end) << end.error().message;
    EXPECT_EQ(end->status, c.status);
    EXPECT_EQ(end->signal, c.signal);
    EXPECT_EQ(end->error_output, c.error_output);
  }
  // A long error output keeps its end.
  auto long_output = run_and_wait("sh", std::vector<std::string>{"-c", "i=0; while [ $i -lt 2000 ]; do echo line-$i >&2; "
                                                                       "i=$((i+1)); done; exit 1"});
  ASSERT_TRUE(long_output);
  // The script prints 70 + 720 + 8100 + 10000 = 18890 bytes, of which the last 4096 are kept.
  EXPECT_EQ(long_output->error_output.size(), 4096u);
  EXPECT_TRUE(long_output->error_output.ends_with("line-1998\nline-1999\n"));

  auto missing = run_and_wait("/nonexistent/pkexec", std::vector<std::string>{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(Process, SpawnAfterExitWaitsForTheEndOfTheCaller) {
  std::string dir_pattern = (fs::temp_directory_path() / "fenmar-after-exit-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_pattern.data()), nullptr);
  const fs::path dir = dir_pattern;
  const fs::path marker = dir / "started";
  // The caller reports through ready that the start was requested, and then blocks on go until the
  // test lets it end. Both pipes must exist before the fork so that the two processes share them.
  int go[2];
  int ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  // A caller of its own, which asks for the start and then lives until told to end.
  pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    // The text is written to a .part file and then renamed, so once the marker exists its content
    // is complete.
    const std::vector<std::string> args{"-c", "printf '%s|' \"$@\" > \"$0.part\" && mv \"$0.part\" \"$0\"", marker.string(), "a b", "fenmar://x"};
    auto started = spawn_after_exit("sh", args);
    char byte = started ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(go[0], &byte, 1);
    // _exit keeps the forked copy from running the test program's exit handlers and flushing its
    // buffers a second time.
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  // Give the waiter every chance to start the program too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The caller is still blocked on go, so a marker at this point would mean that the program did
  // not wait.
  EXPECT_FALSE(fs::exists(marker));
  ASSERT_EQ(write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(caller, &status, 0), caller);
  for (int i = 0; i < 1000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(marker);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "a b|fenmar://x|");
  for (int fd : {go[0], go[1], ready[0], ready[1]}) close(fd);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fenmar::platform
