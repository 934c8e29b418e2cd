#include "update/zip_path.h"

namespace fenmar::update {

namespace {

bool is_separator(char c, PathSyntax syntax) { return c == '/' || (syntax == PathSyntax::windows && c == '\\'); }

// Windows drops trailing dots and spaces from a name when it opens a file ("a." opens "a",
// ".. " opens ".."), so such a name would not be written where it says.
bool windows_refuses(std::string_view part) {
  if (part.find(':') != std::string_view::npos) return true;
  if (part == "." || part == "..") return false;
  return part.back() == '.' || part.back() == ' ';
}

}  // namespace

std::optional<std::vector<std::string>> zip_entry_names(std::string_view entry, PathSyntax syntax) {
  if (entry.find('\0') != std::string_view::npos) return std::nullopt;
  if (!entry.empty() && is_separator(entry.front(), syntax)) return std::nullopt;
  std::vector<std::string> names;
  while (!entry.empty()) {
    size_t end = 0;
    while (end < entry.size() && !is_separator(entry[end], syntax)) ++end;
    std::string_view part = entry.substr(0, end);
    entry = end < entry.size() ? entry.substr(end + 1) : std::string_view{};
    if (part.empty()) continue;
    if (syntax == PathSyntax::windows && windows_refuses(part)) return std::nullopt;
    if (part == ".") continue;
    if (part == "..") {
      if (names.empty()) return std::nullopt;
      names.pop_back();
      continue;
    }
    names.emplace_back(part);
  }
  return names;
}

std::optional<std::filesystem::path> zip_entry_path(std::string_view entry, PathSyntax syntax) {
  auto names = zip_entry_names(entry, syntax);
  if (!names) return std::nullopt;
  std::filesystem::path out;
  for (const auto& name : *names) {
    auto part = platform::path_from_utf8(name);
    if (!part) return std::nullopt;  // not UTF-8: no name on Windows can stand for it
    out /= *part;
  }
  return out;
}

}  // namespace fenmar::update
