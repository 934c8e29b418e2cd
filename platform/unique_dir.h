#pragma once
// Fresh directories with unpredictable names.
#include <filesystem>
#include <string_view>

#include "support/core/error.h"

namespace fenmar::platform {

// Creates `parent`/`prefix` followed by six random letters and digits, accessible to this user
// only. Fails with the system's text.
Result<std::filesystem::path> make_unique_directory(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace fenmar::platform
