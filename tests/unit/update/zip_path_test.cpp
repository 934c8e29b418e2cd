#include "update/zip_path.h"

#include <gtest/gtest.h>

namespace fenmar::update {
namespace {

using Names = std::vector<std::string>;

// Each entry name under both path syntaxes: the names below the folder, or nullopt (refused).
TEST(ZipEntryPath, StaysInsideTheFolderUnderBothSyntaxes) {
  struct Case {
    std::string entry;
    std::optional<Names> posix;
    std::optional<Names> windows;
  } cases[] = {
      {"setup.exe", Names{"setup.exe"}, Names{"setup.exe"}},
      {"dir/setup.exe", Names{"dir", "setup.exe"}, Names{"dir", "setup.exe"}},
      {"dir/", Names{"dir"}, Names{"dir"}},
      {"./a//b/./c", Names{"a", "b", "c"}, Names{"a", "b", "c"}},
      {"a/../b", Names{"b"}, Names{"b"}},
      {"a/..", Names{}, Names{}},
      {"../setup.exe", std::nullopt, std::nullopt},
      {"a/../../setup.exe", std::nullopt, std::nullopt},
      {"/tmp/setup.exe", std::nullopt, std::nullopt},
      // A backslash is a character of the name on Linux, a separator on Windows.
      {"dir\\setup.exe", Names{"dir\\setup.exe"}, Names{"dir", "setup.exe"}},
      {"..\\setup.exe", Names{"..\\setup.exe"}, std::nullopt},
      {"a\\..\\..\\setup.exe", Names{"a\\..\\..\\setup.exe"}, std::nullopt},
      {"a/..\\..\\setup.exe", Names{"a", "..\\..\\setup.exe"}, std::nullopt},
      {"\\Windows\\setup.exe", Names{"\\Windows\\setup.exe"}, std::nullopt},
      // UNC and device prefixes start with a separator.
      {"\\\\server\\share\\setup.exe", Names{"\\\\server\\share\\setup.exe"}, std::nullopt},
      {"//server/share/setup.exe", std::nullopt, std::nullopt},
      {"\\\\?\\C:\\setup.exe", Names{"\\\\?\\C:\\setup.exe"}, std::nullopt},
      // Drive letters, absolute and drive-relative, and alternate data streams.
      {"C:\\setup.exe", Names{"C:\\setup.exe"}, std::nullopt},
      {"C:/setup.exe", Names{"C:", "setup.exe"}, std::nullopt},
      {"C:setup.exe", Names{"C:setup.exe"}, std::nullopt},
      {"dir/C:setup.exe", Names{"dir", "C:setup.exe"}, std::nullopt},
      {"setup.exe:stream", Names{"setup.exe:stream"}, std::nullopt},
      // Windows would open another name than the one written.
      {"..  \\setup.exe", Names{"..  \\setup.exe"}, std::nullopt},
      {"... /setup.exe", Names{"... ", "setup.exe"}, std::nullopt},
      {"setup.exe.", Names{"setup.exe."}, std::nullopt},
      {"setup.exe ", Names{"setup.exe "}, std::nullopt},
      {std::string("a\0b", 3), std::nullopt, std::nullopt},
      {"", Names{}, Names{}},
      {"Fenmar-\xC3\xA9t\xC3\xA9.msi", Names{"Fenmar-\xC3\xA9t\xC3\xA9.msi"}, Names{"Fenmar-\xC3\xA9t\xC3\xA9.msi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(zip_entry_names(c.entry, PathSyntax::posix), c.posix);
    EXPECT_EQ(zip_entry_names(c.entry, PathSyntax::windows), c.windows);
  }
}

TEST(ZipEntryPath, JoinsTheNamesAsOnePathBelowTheFolder) {
  auto path = zip_entry_path("a\\b/../c.msi", PathSyntax::windows);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, std::filesystem::path("a") / "c.msi");
  EXPECT_FALSE(path->is_absolute());
  EXPECT_FALSE(path->has_root_name());
  EXPECT_FALSE(zip_entry_path("C:\\x", PathSyntax::windows));
}

}  // namespace
}  // namespace fenmar::update
