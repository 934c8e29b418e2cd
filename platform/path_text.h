#pragma once
// Paths as text. The program's text is UTF-8 everywhere; a path's own encoding is the system's
// (bytes on Linux, UTF-16 on Windows). The standard library's narrow conversions on Windows use
// the ANSI code page instead, which mangles or throws for a folder such as "C:\Users\Zoë": every
// path that becomes text, or text that becomes a path, goes through these two.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/core/error.h"

namespace fenmar::platform {

// The path written by `text`. Linux takes the bytes as they are (a file name there is any
// bytes); Windows refuses text that is not well-formed UTF-8: "the path is not UTF-8 text".
Result<std::filesystem::path> path_from_utf8(std::string_view text);

// The path as UTF-8 text. Linux gives the bytes as they are; Windows writes a name's unpaired
// surrogate (which the system allows in file names) as U+FFFD. Never fails.
std::string utf8_of(const std::filesystem::path& path);

// std::fopen of a path by its own name (the narrow std::fopen on Windows takes ANSI text).
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// How paths are written: the arithmetic of the path facility and the rule for archive entries
// follow the syntax of the system they run on, and are pure so that every build tests both.
enum class PathSyntax {
  posix,    // "/" separates names
  windows,  // "/" and "\" separate names; "C:", "\\server\share" and "name:stream" are paths too
};

// The syntax of the system this program runs on.
constexpr PathSyntax native_path_syntax() {
#ifdef _WIN32
  return PathSyntax::windows;
#else
  return PathSyntax::posix;
#endif
}

}  // namespace fenmar::platform
