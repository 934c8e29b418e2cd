/*
 * Creates a fresh directory, leaving the random part of its name to mkdtemp.
 */
#include "platform/unique_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace fenmar::platform {

Result<std::filesystem::path> make_unique_directory(const std::filesystem::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so it needs a writable, null-terminated copy, which
  // then holds the final name.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return fail(std::system_category().message(errno));
  return std::filesystem::path(buffer.data());
}

}  // namespace fenmar::platform
