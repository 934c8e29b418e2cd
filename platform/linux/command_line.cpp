#include "platform/command_line.h"

#include <filesystem>
#include <system_error>

namespace fenmar::platform {

// Linux paths are bytes: they are returned as they are, and text that is not UTF-8 is left to
// the reader (the hand-off payload sends an empty directory then).
std::optional<std::string> working_directory_text() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return path.native();
}

}  // namespace fenmar::platform
