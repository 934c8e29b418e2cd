// The real opener behind the facility: a named program is started directly, with the address as
// its one argument, and the call comes back while the program is still running.
#include "bridge/shell/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/unique_dir.h"

namespace fenmar::bridge::shell {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls for a file; the limit only keeps a broken run from hanging.
bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 3000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class SystemOpener : public testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::make_unique_directory(fs::temp_directory_path(), "fenmar-opener-");
    ASSERT_TRUE(made.has_value()) << made.error().message;
    dir = *made;
    ASSERT_EQ(::mkfifo((dir / "release").c_str(), 0600), 0);
    // Records its arguments (count, then each one NUL-terminated), then blocks until the test
    // writes to the FIFO: if the opener waited for it, the test would never get there.
    program = dir / "record";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "d='" << dir.string() << "'\n"
                           << "{ printf '%s\\n' \"$#\"; for a; do printf '%s\\0' \"$a\"; done; } > \"$d/args.tmp\"\n"
                           << "mv \"$d/args.tmp\" \"$d/args\"\n"
                           << "read line < \"$d/release\"\n"
                           << ": > \"$d/done\"\n";
    fs::permissions(program, fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  fs::path dir;
  fs::path program;
};

TEST_F(SystemOpener, StartsTheProgramWithTheAddressAsItsOnlyArgumentAndDoesNotWait) {
  const fs::path marker = dir / "pwned";
  const std::string address = "https://fenmar.example/a b;$(touch " + marker.string() + ")`id`'\"&x=1|y";
  auto opened = system_opener().open_with(program.string(), address);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;

  ASSERT_TRUE(wait_for_file(dir / "args"));
  EXPECT_EQ(read_all(dir / "args"), "1\n" + address + std::string(1, '\0'));
  EXPECT_FALSE(fs::exists(marker));

  // The program is still running, blocked on the FIFO; let it finish.
  EXPECT_FALSE(fs::exists(dir / "done"));
  std::ofstream(dir / "release") << "go\n";
  EXPECT_TRUE(wait_for_file(dir / "done"));
}

TEST_F(SystemOpener, AProgramThatCannotStartIsAnErrorWithTheSystemText) {
  const std::string missing = (dir / "no-such-program").string();
  auto opened = system_opener().open_with(missing, "https://fenmar.example");
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().message.find(missing), std::string::npos) << opened.error().message;
}

}  // namespace
}  // namespace fenmar::bridge::shell
