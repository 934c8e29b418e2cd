/*
 * Settles the profile path: a folder named in the setup wins and leaves the identifier unused;
 * otherwise an error from either platform call is passed on.
 */
#include "host/profile.h"

#include "platform/folders.h"
#include "platform/path_text.h"

namespace fenmar::host {

Result<std::filesystem::path> profile_dir(const WebViewSetup& setup, std::string_view identifier) {
  if (!setup.data_directory.empty()) return platform::path_from_utf8(setup.data_directory);
  auto data = platform::data_dir();
  if (!data) return std::unexpected(data.error());
  auto name = platform::path_from_utf8(identifier);
  if (!name) return std::unexpected(name.error());
  return *data / *name;
}

}  // namespace fenmar::host
