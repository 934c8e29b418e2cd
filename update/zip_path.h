#pragma once
// Where an archive entry of an update may be written: the entry's name as a path below the
// update folder, or nothing when it would land anywhere else. The rule is pure so that every
// build checks both path syntaxes, whichever system it runs on.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_text.h"

namespace fenmar::update {

using platform::native_path_syntax;
using platform::PathSyntax;

// The names of the entry's path below the folder, ".." already resolved, or std::nullopt when
// the entry would leave the folder: an absolute or rooted name (a leading separator, which also
// covers UNC prefixes), more ".." than names before them, a NUL byte and, on Windows, a drive
// letter or any other ":" (an alternate data stream), or a name that Windows would silently
// change by dropping its trailing dots or spaces. An empty list means the folder itself.
std::optional<std::vector<std::string>> zip_entry_names(std::string_view entry, PathSyntax syntax);

// The same as a relative path to join to the folder.
std::optional<std::filesystem::path> zip_entry_path(std::string_view entry, PathSyntax syntax);

}  // namespace fenmar::update
