#include "host/profile.h"

#include "platform/folders.h"

namespace fenmar::host {

Result<std::filesystem::path> profile_dir(const WebViewSetup& setup, std::string_view identifier) {
  if (!setup.data_directory.empty()) return std::filesystem::path(setup.data_directory);
  auto data = platform::data_dir();
  if (!data) return std::unexpected(data.error());
  return *data / identifier;
}

}  // namespace fenmar::host
