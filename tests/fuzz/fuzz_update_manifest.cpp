// The update manifest as an endpoint may send it: any bytes. Reading must never crash, every
// failure must carry a text, and an accepted manifest must hold what the check relies on.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "update/check.h"
#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  auto manifest = fenmar::update::parse_manifest(nlohmann::json(json));
  if (!manifest) {
    if (manifest.error().message.empty()) std::abort();
    return 0;
  }
  // Exactly one of the two forms.
  if (manifest->platforms.has_value() == manifest->download.has_value()) std::abort();
  // The canonical version reads back as itself.
  auto again = fenmar::semver::parse(manifest->version.to_string());
  if (!again || !(*again == manifest->version)) std::abort();
  using fenmar::update::BuildTarget;
  for (const BuildTarget& build : {BuildTarget{"windows", "x86_64", "msi"}, BuildTarget{"linux", "x86_64", std::nullopt}}) {
    auto chosen = fenmar::update::choose_download(*manifest, build, std::nullopt);
    if (!chosen && chosen.error().message.empty()) std::abort();
    if (chosen && manifest->platforms && !chosen->platform_key) std::abort();
  }
  return 0;
}
