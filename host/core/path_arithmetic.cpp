/*
 * Parses and rewrites path text for either syntax without touching the file system. The public
 * functions all rest on root_of, which splits a path into its root and the names behind it.
 * join_paths and resolve_paths only string their parts together and leave "." and ".." and doubled
 * separators to normalize_path at the end. No state is kept between calls, and the views used
 * inside point into the caller's text, so results are copied into strings before they are
 * returned.
 */
#include "host/core/path_arithmetic.h"

#include <cctype>

namespace fenmar::host::core {
namespace {

bool is_separator(char c, PathSyntax syntax) { return c == '/' || (syntax == PathSyntax::windows && c == '\\'); }
char separator_of(PathSyntax syntax) { return syntax == PathSyntax::windows ? '\\' : '/'; }

// Where a path starts: `length` characters of its text, written `text` in the normal form. On
// Windows `drive` is the drive ("C:") or share ("\\server\share") the path names, if any; a
// rooted path starts at the top of its drive ("C:\x", "\x"), a drive-relative one ("C:x") does not.
struct Root {
  size_t length = 0;
  std::string text;
  std::string drive;
  bool rooted = false;
};

size_t skip_separators(std::string_view path, size_t at, PathSyntax syntax) {
  while (at < path.size() && is_separator(path[at], syntax)) ++at;
  return at;
}

size_t skip_name(std::string_view path, size_t at, PathSyntax syntax) {
  while (at < path.size() && !is_separator(path[at], syntax)) ++at;
  return at;
}

// The share form is tried first because it also begins with a separator. "\\srv\pub\x" gives the
// root "\\srv\pub\" with length 10, while "\\srv" alone has no share name and falls through to the
// plain root "\" with "srv" as its first name.
Root root_of(std::string_view path, PathSyntax syntax) {
  Root root;
  if (syntax == PathSyntax::posix) {
    if (!path.empty() && path.front() == '/') root = {skip_separators(path, 0, syntax), "/", "", true};
    return root;
  }
  if (path.size() >= 2 && is_separator(path[0], syntax) && is_separator(path[1], syntax)) {
    size_t server_end = skip_name(path, 2, syntax);
    size_t share_start = skip_separators(path, server_end, syntax);
    size_t share_end = skip_name(path, share_start, syntax);
    if (server_end > 2 && share_end > share_start) {
      root.drive = "\\\\" + std::string(path.substr(2, server_end - 2)) + "\\" +
                   std::string(path.substr(share_start, share_end - share_start));
      root.text = root.drive + "\\";
      root.length = skip_separators(path, share_end, syntax);
      root.rooted = true;
      return root;
    }
  }
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    root.drive = std::string(path.substr(0, 2));
    root.length = skip_separators(path, 2, syntax);
    // "C:\x" has a length of 3 and is rooted; "C:x" stops at 2 and is drive-relative.
    root.rooted = root.length > 2;
    root.text = root.rooted ? root.drive + "\\" : root.drive;
    return root;
  }
  if (!path.empty() && is_separator(path.front(), syntax)) root = {skip_separators(path, 0, syntax), "\\", "", true};
  return root;
}

// Ignores letter case, so "c:" matches "C:"; share roots are compared the same way.
bool same_drive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The path after its root with trailing separators dropped.
std::string_view trimmed_rest(std::string_view path, const Root& root, PathSyntax syntax) {
  std::string_view rest = path.substr(root.length);
  while (!rest.empty() && is_separator(rest.back(), syntax)) rest.remove_suffix(1);
  return rest;
}

size_t last_separator(std::string_view text, PathSyntax syntax) {
  // Counts down from the size and looks at i - 1, so the unsigned index never wraps below zero,
  // even for empty text.
  for (size_t i = text.size(); i > 0; --i)
    if (is_separator(text[i - 1], syntax)) return i - 1;
  return std::string_view::npos;
}

std::string_view last_name(std::string_view path, PathSyntax syntax) {
  std::string_view rest = trimmed_rest(path, root_of(path, syntax), syntax);
  size_t at = last_separator(rest, syntax);
  return at == std::string_view::npos ? rest : rest.substr(at + 1);
}

}  // namespace

std::string normalize_path(std::string_view path, PathSyntax syntax) {
  const Root root = root_of(path, syntax);
  std::vector<std::string_view> names;
  // The root's length already covers the separators after it, so each turn starts at a name, and
  // skipping the whole run behind that name is what collapses "a//b".
  for (size_t at = root.length; at < path.size();) {
    size_t end = skip_name(path, at, syntax);
    std::string_view name = path.substr(at, end - at);
    at = skip_separators(path, end, syntax);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // A ".." removes the name before it unless that is itself a kept "..". So "a/../../b"
      // becomes "../b", while the rooted "/../b" becomes "/b".
      if (!names.empty() && names.back() != "..") names.pop_back();
      else if (!root.rooted) names.push_back(name);  // nothing climbs past a root
      continue;
    }
    names.push_back(name);
  }
  std::string out = root.text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += separator_of(syntax);
    out += names[i];
  }
  // "C:" alone would name the drive, not the folder on it.
  if (names.empty() && !root.rooted) out += ".";
  return out;
}

// A later part with a leading separator does not start over here, unlike in resolve_paths: "a" and
// "/b" give "a/b".
std::string join_paths(const std::vector<std::string>& parts, PathSyntax syntax) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += separator_of(syntax);
    joined += part;
  }
  return normalize_path(joined, syntax);
}

std::string resolve_paths(std::string_view base, const std::vector<std::string>& parts, PathSyntax syntax) {
  std::string current(base);
  const char separator = separator_of(syntax);
  for (const auto& part : parts) {
    if (part.empty()) continue;
    const Root root = root_of(part, syntax);
    // A POSIX root has no drive, so being rooted is enough to start over; on Windows the part must
    // also name its drive or share.
    if (root.rooted && (syntax == PathSyntax::posix || !root.drive.empty())) {
      current = part;
    } else if (root.rooted) {
      // With "C:\a" so far, the part "\b" gives "C:\b".
      current = root_of(current, syntax).drive + part;
    } else if (!root.drive.empty()) {
      // With "C:\a" so far, "c:b" gives "C:\a\b", while "D:b" starts at the top of the other drive
      // as "D:\b".
      const std::string below(std::string_view(part).substr(root.length));
      if (same_drive(root_of(current, syntax).drive, root.drive)) current += separator + below;
      else current = root.drive + separator + below;
    } else {
      current += separator + part;
    }
  }
  return normalize_path(current, syntax);
}

bool is_absolute_path(std::string_view path, PathSyntax syntax) { return root_of(path, syntax).rooted; }

Result<std::string> path_dirname(std::string_view path, PathSyntax syntax) {
  const Root root = root_of(path, syntax);
  std::string_view rest = trimmed_rest(path, root, syntax);
  if (rest.empty()) return fail("the path has no parent directory");
  const std::string start(path.substr(0, root.length));
  size_t at = last_separator(rest, syntax);
  // The only name sits directly at the root: "/a" gives "/", "C:a" gives "C:" and a bare "a" gives
  // ".".
  if (at == std::string_view::npos) return root.length ? root.text : std::string(".");
  // Linux keeps the separators before the last name as written ("a//b" gives "a/"); Windows
  // drops them.
  std::string_view folder = rest.substr(0, at);
  if (syntax == PathSyntax::windows)
    while (!folder.empty() && is_separator(folder.back(), syntax)) folder.remove_suffix(1);
  return start + std::string(folder);
}

Result<std::string> path_basename(std::string_view path, std::string_view ext, PathSyntax syntax) {
  std::string name(last_name(path, syntax));
  if (name.empty() || name == "." || name == "..") return fail("the path has no file name");
  // Comparing sizes keeps a name that is nothing but the extension: ".txt" less ".txt" stays
  // ".txt", while "a.txt" becomes "a".
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
  return name;
}

Result<std::string> path_extname(std::string_view path, PathSyntax syntax) {
  std::string_view name = last_name(path, syntax);
  size_t dot = name.rfind('.');
  // A leading dot marks no extension, and neither does a trailing one: for "a." the size less the
  // dot's index is 1. "a.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot < 2) return fail("the path has no extension");
  return std::string(name.substr(dot + 1));
}

}  // namespace fenmar::host::core
