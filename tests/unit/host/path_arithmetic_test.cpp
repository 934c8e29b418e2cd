// The path facility's arithmetic in both syntaxes, whichever system runs the test.
#include "host/core/path_arithmetic.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fenmar::host::core {
namespace {

constexpr auto posix = PathSyntax::posix;
constexpr auto windows = PathSyntax::windows;

// Flattens a result to one string, so that a table column can hold either a value or an expected
// error message.
std::string answer(const Result<std::string>& result) { return result ? *result : "error: " + result.error().message; }

// A ".." removes the name before it, stays when a relative path has none left ("a/../.." gives
// ".."), and is dropped at a root ("/../a" gives "/a"). In Windows syntax both slashes separate
// and come out as backslashes, and a server with its share counts as a root. "C:" without a
// separator is relative to that drive, so "C:a\..\.." becomes "C:..". In posix syntax a backslash
// is an ordinary character.
TEST(PathArithmetic, Normalize) {
  struct Case {
    PathSyntax syntax;
    const char* path;
    const char* normal;
  } cases[] = {
      {posix, "/a/./b/../c/", "/a/c"},
      {posix, "", "."},
      {posix, "a/..", "."},
      {posix, "a/../..", ".."},
      {posix, "../a/../../b", "../../b"},
      {posix, "/../a", "/a"},
      {posix, "//a//b/", "/a/b"},
      {posix, "a\\b", "a\\b"},
      {posix, "C:\\x", "C:\\x"},
      {windows, "C:\\a\\.\\b\\..\\c\\", "C:\\a\\c"},
      {windows, "C:/a/b", "C:\\a\\b"},
      {windows, "C:\\", "C:\\"},
      {windows, "C:\\..\\..", "C:\\"},
      {windows, "c:/", "c:\\"},
      {windows, "C:", "C:."},
      {windows, "C:a\\..\\..", "C:.."},
      {windows, "\\\\server\\share\\a\\..\\..", "\\\\server\\share\\"},
      {windows, "//server/share/x", "\\\\server\\share\\x"},
      {windows, "\\a\\..\\..", "\\"},
      {windows, "a/b\\..//c", "a\\c"},
      {windows, "", "."},
      {windows, "..\\a", "..\\a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(normalize_path(c.path, c.syntax), c.normal);
  }
}

#ifndef _WIN32
// Linux answers what the standard library's lexical normal form gives, without its trailing
// separator.
TEST(PathArithmetic, PosixMatchesTheLexicalNormalForm) {
  // std::filesystem::path follows the syntax of the system it is built for, so it can only serve
  // as a reference for posix paths off Windows.
  for (const char* path : {"/a/./b/../c/", "a/..", "a/../..", "../a/../../b", "/../a", "//a//b/", "./", ".", "..",
                           "a/./b/", "/", "x/../../y/./z/..", "...", "a/.../b"}) {
    SCOPED_TRACE(path);
    // lexically_normal keeps a trailing separator, as in "a/b/", while normalize_path drops it.
    // The loop below removes it but stops at one character, so that "/" survives.
    std::string expected = std::filesystem::path(path).lexically_normal().generic_string();
    while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
    if (expected.empty()) expected = ".";
    EXPECT_EQ(normalize_path(path, posix), expected);
  }
}
#endif

TEST(PathArithmetic, JoinAndResolve) {
  // Empty parts are skipped and the joined text is normalized: "b/../c" shrinks to "c", which
  // gives a/c/d.
  EXPECT_EQ(join_paths({"a", "", "b/../c", "d"}, posix), "a/c/d");
  // Joining does not start over at an absolute part; resolving, tested below, does.
  EXPECT_EQ(join_paths({"/x", "/y"}, posix), "/x/y");
  EXPECT_EQ(join_paths({"C:\\Users\\Zo\u00eb", "AppData/Roaming", "x.json"}, windows),
            "C:\\Users\\Zo\u00eb\\AppData\\Roaming\\x.json");
  EXPECT_EQ(join_paths({"C:\\", ".."}, windows), "C:\\");
  // No parts at all join to an empty path, whose normal form is ".".
  EXPECT_EQ(join_paths({}, windows), ".");

  // Parts are applied from left to right on top of the base, and an absolute part discards what
  // came before: "/x", "y", "/z", "w" ends as "/z/w". On Windows "\top" replaces the path but
  // keeps the base's drive or share. "c:sub" names the base's drive regardless of case and
  // continues below it, while "D:sub" switches to the other drive's root.
  struct Case {
    PathSyntax syntax;
    const char* base;
    std::vector<std::string> parts;
    const char* resolved;
  } cases[] = {
      {posix, "/home/u", {"/x", "y", "/z", "w"}, "/z/w"},
      {posix, "/home/u", {"a", "", "../b"}, "/home/u/b"},
      {windows, "C:\\work", {"a", "b\\..\\c"}, "C:\\work\\a\\c"},
      {windows, "C:\\work", {"D:\\x", "y"}, "D:\\x\\y"},
      {windows, "C:\\work", {"\\top"}, "C:\\top"},
      {windows, "\\\\srv\\share\\work", {"\\top"}, "\\\\srv\\share\\top"},
      {windows, "C:\\work", {"c:sub"}, "C:\\work\\sub"},
      {windows, "C:\\work", {"D:sub"}, "D:\\sub"},
      {windows, "C:\\work", {"//srv/share/a", ".."}, "\\\\srv\\share\\"},
      {windows, "C:\\work", {"..", "..", ".."}, "C:\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolved);
    EXPECT_EQ(resolve_paths(c.base, c.parts, c.syntax), c.resolved);
  }
}

// These functions work on the text as given, without normalizing: "C:/a/b.txt" has the directory
// "C:/a", with its slashes kept. Trailing separators are ignored, so "/a/b/" is named "b" and lies
// in "/a". The two syntaxes differ on doubled separators: posix "a//b" keeps one in "a/", while
// Windows drops them all.
TEST(PathArithmetic, NamesOfAPath) {
  struct Case {
    PathSyntax syntax;
    const char* path;
    // On Windows a leading backslash is enough to be absolute, even without a drive, but a drive
    // without a separator, as in "C:x.y", is not.
    bool absolute;
    const char* dirname;
    const char* basename;
    // Only the text after the last dot counts, so "b.tar.gz" gives "gz". A leading dot as in
    // ".bashrc" and a final dot as in "b." give no extension.
    const char* extname;
  } cases[] = {
      {posix, "/a/b.txt", true, "/a", "b.txt", "txt"},
      {posix, "/a/b/", true, "/a", "b", "error: the path has no extension"},
      {posix, "/a", true, "/", "a", "error: the path has no extension"},
      {posix, "a", false, ".", "a", "error: the path has no extension"},
      {posix, "a//b", false, "a/", "b", "error: the path has no extension"},
      {posix, "/", true, "error: the path has no parent directory", "error: the path has no file name",
       "error: the path has no extension"},
      {posix, "", false, "error: the path has no parent directory", "error: the path has no file name",
       "error: the path has no extension"},
      {posix, "a\\b.c", false, ".", "a\\b.c", "c"},
      {posix, "/x/.bashrc", true, "/x", ".bashrc", "error: the path has no extension"},
      {posix, "/x/..", true, "/x", "error: the path has no file name", "error: the path has no extension"},
      {windows, "C:\\a\\b.tar.gz", true, "C:\\a", "b.tar.gz", "gz"},
      {windows, "C:/a/b.txt", true, "C:/a", "b.txt", "txt"},
      {windows, "C:\\a\\\\b\\", true, "C:\\a", "b", "error: the path has no extension"},
      {windows, "C:\\a", true, "C:\\", "a", "error: the path has no extension"},
      {windows, "C:\\", true, "error: the path has no parent directory", "error: the path has no file name",
       "error: the path has no extension"},
      {windows, "C:", false, "error: the path has no parent directory", "error: the path has no file name",
       "error: the path has no extension"},
      {windows, "C:x.y", false, "C:", "x.y", "y"},
      {windows, "\\\\srv\\share\\f.txt", true, "\\\\srv\\share\\", "f.txt", "txt"},
      {windows, "\\\\srv\\share", true, "error: the path has no parent directory", "error: the path has no file name",
       "error: the path has no extension"},
      {windows, "\\a", true, "\\", "a", "error: the path has no extension"},
      {windows, "a\\b", false, "a", "b", "error: the path has no extension"},
      {windows, "a/b.", false, "a", "b.", "error: the path has no extension"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_absolute_path(c.path, c.syntax), c.absolute);
    EXPECT_EQ(answer(path_dirname(c.path, c.syntax)), c.dirname);
    // The empty suffix takes nothing off the name; the checks after the loop pass a real one.
    EXPECT_EQ(answer(path_basename(c.path, "", c.syntax)), c.basename);
    EXPECT_EQ(answer(path_extname(c.path, c.syntax)), c.extname);
  }
  EXPECT_EQ(answer(path_basename("C:\\a\\b.txt", ".txt", windows)), "b");
  EXPECT_EQ(answer(path_basename("/a/.txt", ".txt", posix)), ".txt");  // the whole name is not taken
}

}  // namespace
}  // namespace fenmar::host::core
