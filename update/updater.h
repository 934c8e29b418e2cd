#pragma once
// The "updater" facility: the page commands check, download, install and download_and_install,
// with update records and downloaded files kept as handles in the calling web view's table.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/config.h"
#include "host/app.h"
#include "host/facility.h"
#include "update/check.h"
#include "update/download.h"
#include "update/http.h"
#include "update/install.h"

namespace fenmar::update {

inline constexpr std::string_view kFacilityName = "updater";
inline constexpr std::string_view kFormatDateFailed = "Failed to format date";

// The outside world of the facility; each unset member takes the real one.
struct UpdaterHooks {
  // A fresh HTTPS client per operation (libcurl, trusting the build's extra certificate).
  std::function<std::unique_ptr<HttpTransport>(const config::Config&)> transport;
  std::function<Result<std::filesystem::path>()> executable_path;
  // Where installers are written, what SYSTEMROOT says and which kinds of installer apply.
  std::function<Result<InstallEnvironment>()> install_environment;
  // Starts a Windows installer. Whether it started does not matter: the program ends either way.
  std::function<void(const InstallPlan&)> launch;
  // Runs the package installer of a Debian package and waits for it; an error text when the
  // package was not installed, so that the program goes on as it was.
  std::function<Result<void>(const InstallPlan&)> install_package;
  // Starts `program` with `arguments` once this process has ended (the updated program).
  std::function<void(const std::filesystem::path& program, std::span<const std::string> arguments)> start_after_exit;
  // Ends the process with status 0 without the exit event.
  std::function<void(host::App&)> end;
};

// A downloaded-file handle holds a verified DownloadedFile (download.h): its private file
// lives as long as the handle.

host::Facility updater_facility(UpdaterHooks hooks = {});

// "date" of the metadata: null without a publication date, else its RFC 3339 text; a date
// that cannot be written so fails with "Failed to format date".
Result<nlohmann::ordered_json> metadata_date(const UpdateRecord& record);
// {"rid", "currentVersion", "version", "date", "body", "rawJson"}, in that order.
nlohmann::ordered_json update_metadata(std::uint32_t rid, const UpdateRecord& record, nlohmann::ordered_json date);
// {"event": "Started", "data": {"contentLength": n | null}}, {"event": "Progress", "data":
// {"chunkLength": n}} or {"event": "Finished"}.
nlohmann::ordered_json progress_message(const ProgressEvent& event);

}  // namespace fenmar::update
