/*
 * On Linux a path's native form is already a byte string, so text passes both ways without
 * conversion or validation.
 */
#include "platform/path_text.h"

namespace fenmar::platform {

Result<std::filesystem::path> path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string utf8_of(const std::filesystem::path& path) { return path.native(); }

std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace fenmar::platform
