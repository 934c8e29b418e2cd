// Paths as text on Linux: bytes in, bytes out, whatever they are.
#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/folders.h"
#include "platform/unique_dir.h"

namespace fenmar::platform {
namespace {

namespace fs = std::filesystem;

TEST(PathText, KeepsTheBytesBothWays) {
  // Non-ASCII UTF-8, and bytes that are not UTF-8 at all (a Linux file name may hold any).
  for (std::string text : {std::string("/home/Zo\u00eb-\u0416-\u4e2d/x.json"), std::string("/tmp/a\xff\xfe" "b"),
                           std::string("rel/\xc3"), std::string()}) {
    auto path = path_from_utf8(text);
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(path->native(), text);
    EXPECT_EQ(utf8_of(*path), text);
  }
  EXPECT_EQ(utf8_of(*path_from_utf8("/a/Zo\u00eb") / "\u4e2d.txt"), "/a/Zo\u00eb/\u4e2d.txt");
}

TEST(PathText, OpensAFileByItsName) {
  auto dir = make_unique_directory(temp_dir(), "fenmar-path-text-");
  ASSERT_TRUE(dir) << dir.error().message;
  const fs::path file = *dir / *path_from_utf8("Zo\u00eb-\u0416-\u4e2d.bin");
  std::FILE* out = open_file(file, "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::fwrite("abc", 1, 3, out), 3u);
  std::fclose(out);
  std::ifstream in(file, std::ios::binary);
  std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, "abc");
  EXPECT_EQ(open_file(*dir / "missing" / "x", "rb"), nullptr);
  fs::remove_all(*dir);
}

}  // namespace
}  // namespace fenmar::platform
