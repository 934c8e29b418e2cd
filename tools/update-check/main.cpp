// fenmar-update-check: what installed programs will make of a published update. It asks the
// endpoints in order exactly as the program does, downloads the offered file, verifies its signature with
// the program's key and says which installer the program would start. It never installs.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/folders.h"
#include "platform/unique_dir.h"
#include "support/semver/semver.h"
#include "update/check.h"
#include "update/curl_transport.h"
#include "update/download.h"
#include "update/install.h"

#ifndef FENMAR_VERSION
#define FENMAR_VERSION "0.0.0"
#endif
#ifndef FENMAR_UPDATER_PUBKEY
#define FENMAR_UPDATER_PUBKEY ""
#endif
#ifndef FENMAR_INSTALLER_KIND
#define FENMAR_INSTALLER_KIND ""
#endif

namespace {

using namespace fenmar;
using namespace fenmar::update;
namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: fenmar-update-check --endpoint URL [--endpoint URL...] [--current VERSION] [--target KEY]\n"
    "                           [--pubkey BASE64] [--installer-kind KIND] [--cacert FILE] [--timeout MS]\n"
    "\n"
    "Asks the update endpoints in the order given, as the program does, downloads the offered\n"
    "file and verifies its signature. Defaults are this build's: version " FENMAR_VERSION ", its\n"
    "updater key and its installer kind. Nothing is installed. Exit status: 0 when the answer\n"
    "would be installable (or no update is offered), 1 when the check, download, signature or\n"
    "installer fails, 2 for usage.\n";

struct Options {
  std::vector<std::string> endpoints;
  std::string current = FENMAR_VERSION;
  std::optional<std::string> target;
  std::string pubkey = FENMAR_UPDATER_PUBKEY;
  std::string installer_kind = FENMAR_INSTALLER_KIND;
  std::optional<std::string> cacert;
  std::optional<std::chrono::milliseconds> timeout;
};

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      error.clear();
      return std::nullopt;
    }
    if (i + 1 >= argc) {
      error = fmt::format("{} needs a value", flag);
      return std::nullopt;
    }
    std::string value = argv[++i];
    if (flag == "--endpoint") {
      options.endpoints.push_back(value);
    } else if (flag == "--current") {
      options.current = value;
    } else if (flag == "--target") {
      options.target = value;
    } else if (flag == "--pubkey") {
      options.pubkey = value;
    } else if (flag == "--installer-kind") {
      options.installer_kind = value;
    } else if (flag == "--cacert") {
      options.cacert = value;
    } else if (flag == "--timeout") {
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 12) {
        error = "--timeout takes whole milliseconds";
        return std::nullopt;
      }
      options.timeout = std::chrono::milliseconds(std::stoll(value));
    } else {
      error = fmt::format("unknown option {}", flag);
      return std::nullopt;
    }
  }
  if (options.endpoints.empty()) {
    error = "--endpoint is required";
    return std::nullopt;
  }
  return options;
}

std::string describe_kind(InstallerKind kind) {
  return kind == InstallerKind::Nsis ? "setup program (started with the install mode's flags)"
                                     : "installer package (started through msiexec.exe)";
}

// What the program would start for these bytes, found in a scratch directory that is removed
// again.
Result<std::string> describe_installer(std::span<const std::uint8_t> bytes) {
  auto kind = recognise(bytes);
  if (!kind) return std::unexpected(kind.error());
  if (*kind == FileKind::Nsis) return describe_kind(InstallerKind::Nsis);
  if (*kind == FileKind::Msi) return describe_kind(InstallerKind::Msi);
  auto scratch = platform::make_unique_directory(platform::temp_dir(), "fenmar-update-check-");
  if (!scratch) return std::unexpected(scratch.error());
  Result<std::string> out = [&]() -> Result<std::string> {
    if (auto extracted = extract_zip(bytes, *scratch); !extracted) return std::unexpected(extracted.error());
    auto found = find_installer(*scratch);
    if (!found) return std::unexpected(found.error());
    return fmt::format("ZIP archive; the program would start {}, a {}", found->first.filename().string(),
                       describe_kind(found->second));
  }();
  std::error_code ignored;
  fs::remove_all(*scratch, ignored);
  return out;
}

int run(const Options& options) {
  UpdaterContext context;
  for (const auto& text : options.endpoints) {
    auto endpoint = url::parse(text);
    if (!endpoint) {
      fmt::print("check: failed: {}\n", endpoint.error().message);
      return 1;
    }
    context.settings.endpoints.push_back(*endpoint);
  }
  context.settings.pubkey = options.pubkey;
  if (auto secure = validate_endpoints(context.settings); !secure) {
    fmt::print("endpoint: refused: {}\n", secure.error().message);
    return 1;
  }
  auto current = semver::parse(options.current);
  if (!current) {
    fmt::print("current version: invalid: {}\n", current.error().message);
    return 2;
  }
  context.current_version = *current;
  context.build = this_build(options.installer_kind);
  context.product_name = "Fenmar";
  context.program_args = {"fenmar-desktop"};

  CurlTransportOptions transport_options;
  if (options.cacert) {
    std::ifstream in(*options.cacert, std::ios::binary);
    if (!in) {
      fmt::print("cacert: cannot read {}\n", *options.cacert);
      return 2;
    }
    transport_options.extra_ca_pem = std::string(std::istreambuf_iterator<char>(in), {});
  }
  CurlTransport transport(std::move(transport_options));

  CheckOptions check_options;
  check_options.target = options.target;
  check_options.timeout = options.timeout;
  for (const auto& endpoint : context.settings.endpoints) fmt::print("endpoint: {}\n", endpoint.href());
  fmt::print("current version: {}\n", current->to_string());
  auto keys = options.target ? std::vector<std::string>{*options.target} : fallback_platform_keys(context.build);
  fmt::print("platform keys tried: {}\n", fmt::join(keys, ", "));
  auto report = check_report(context, check_options, transport);
  if (!report) {
    fmt::print("check: failed: {}\n", report.error().message);
    return 1;
  }
  if (!report->record) {
    fmt::print("check: the endpoint answered 204 No Content: no update is offered\n");
    return 0;
  }
  const UpdateRecord& record = *report->record;
  fmt::print("offered version: {}\n", record.version);
  fmt::print("platform key: {}\n", report->platform_key.value_or("(dynamic manifest: one file for every platform)"));
  fmt::print("url: {}\n", record.download_url);
  fmt::print("decision: {}\n", report->update ? "update: installed programs will offer this version"
                                              : "no update: the offered version is not newer");

  std::uint64_t received = 0;
  ProgressSink sink = [&](const ProgressEvent& event) {
    if (const auto* piece = std::get_if<Progress>(&event)) received += piece->chunk_length;
  };
  DownloadOptions download_options;
  download_options.timeout = options.timeout;
  auto arrived = receive(record, download_options, sink, options.pubkey, transport);
  if (!arrived) {
    fmt::print("download: failed after {} bytes: {}\n", received, arrived.error().message);
    return 1;
  }
  fmt::print("download: {} bytes received\n", arrived->file.size());
  auto file = verify(std::move(*arrived));
  if (!file) {
    fmt::print("signature: rejected: {}\n", file.error().message);
    return 1;
  }
  fmt::print("signature: verified\n");
  auto bytes = file->map();
  if (!bytes) {
    fmt::print("installer: refused: {}\n", bytes.error().message);
    return 1;
  }
  auto installer = describe_installer(bytes->bytes());
  if (!installer) {
    fmt::print("installer: refused: {}\n", installer.error().message);
    return 1;
  }
  fmt::print("installer: {}\n", *installer);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = parse_options(argc, argv, error);
  if (!options) {
    if (!error.empty()) std::fprintf(stderr, "fenmar-update-check: %s\n\n", error.c_str());
    std::fputs(kUsage.data(), error.empty() ? stdout : stderr);
    return error.empty() ? 0 : 2;
  }
  return run(*options);
}
