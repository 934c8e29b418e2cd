#pragma once
// Path arithmetic of the path facility, as a system writes paths: "/" on Linux; on Windows "\"
// (with "/" read as one too), drive letters ("C:\", the drive-relative "C:") and UNC shares
// ("\\server\share\") kept as the root that nothing climbs past. Pure: every build tests both.
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_text.h"
#include "support/core/error.h"

namespace fenmar::host::core {

using platform::PathSyntax;

// "." and ".." resolved, separators collapsed (and on Windows written "\"), no trailing
// separator but the root's; "" and what resolves to nothing give ".".
std::string normalize_path(std::string_view path, PathSyntax syntax);
// The non-empty parts joined by the separator, normalized.
std::string join_paths(const std::vector<std::string>& parts, PathSyntax syntax);
// `base` with each non-empty part applied in turn (an absolute part starts over; on Windows a
// rooted "\x" stays on the drive or share so far, and "D:x" continues there), normalized.
std::string resolve_paths(std::string_view base, const std::vector<std::string>& parts, PathSyntax syntax);
// Linux: a leading "/". Windows: a leading separator (rooted) or a drive letter with one.
bool is_absolute_path(std::string_view path, PathSyntax syntax);
// The path without its last name; "." when there is no folder before it. A root alone has no
// parent: "the path has no parent directory".
Result<std::string> path_dirname(std::string_view path, PathSyntax syntax);
// The last name, less `ext` when it ends with that and is longer; a root, "." or ".." has none:
// "the path has no file name".
Result<std::string> path_basename(std::string_view path, std::string_view ext, PathSyntax syntax);
// The last name's extension without its dot: "the path has no extension".
Result<std::string> path_extname(std::string_view path, PathSyntax syntax);

}  // namespace fenmar::host::core
