#pragma once
// Replacing a file's content so that it is either the old content or the new, never a mix.
#include <filesystem>
#include <string_view>

#include "support/core/error.h"

namespace fenmar::platform {

// Writes the bytes to a new file beside `path`, flushes it to the disk and renames it over
// `path`. On any failure the previous file is untouched and the temporary file is removed.
// The new file gets the default permissions (0666 less the umask).
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace fenmar::platform
