// fenmar-update-check: what installed programs will make of a published update. It asks the
// endpoints in order exactly as the program does, downloads the offered file, verifies its signature with
// the program's key and says which installer the program would start. With --release it checks
// a published release whole: every platform entry of the manifest, one row each. It never
// installs.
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
// A build may define its own value. It has to be a string literal, because kUsage joins it to the
// text around it, and a valid semantic version, because run_release dereferences its parse result
// directly.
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
    "       fenmar-update-check --release URL [--pubkey BASE64] [--cacert FILE] [--timeout MS]\n"
    "\n"
    "--release: reads the manifest at URL as the program does and checks every platform entry:\n"
    "the file reachable, its length, its signature against the key, the installer it is. One row per\n"
    "entry; status 0 only when every entry passes.\n"
    "\n"
    "Asks the update endpoints in the order given, as the program does, downloads the offered\n"
    "file and verifies its signature. Defaults are this build's: version " FENMAR_VERSION ", its\n"
    "updater key and its installer kind. Nothing is installed. Exit status: 0 when the answer\n"
    "would be installable (or no update is offered), 1 when the check, download, signature or\n"
    "installer fails, 2 for usage.\n";

// Values not given on the command line stay those of this build, so a run without options such as
// --current or --pubkey answers for the program built along with this tool.
struct Options {
  std::vector<std::string> endpoints;
  std::optional<std::string> release;
  std::string current = FENMAR_VERSION;
  // When unset, the build's own platform keys are tried; when set, this is the only key.
  std::optional<std::string> target;
  std::string pubkey = FENMAR_UPDATER_PUBKEY;
  std::string installer_kind = FENMAR_INSTALLER_KIND;
  std::optional<std::string> cacert;
  std::optional<std::chrono::milliseconds> timeout;
};

// An empty result has two meanings, told apart by the error string: empty text means help was
// asked for, other text says what was wrong. main chooses the stream and the exit status from it.
std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    // Help is tested before the value check because it takes no value and may be the last
    // argument.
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
    } else if (flag == "--release") {
      options.release = value;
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
      // Digits only and at most 12 of them, so std::stoll cannot throw: the largest accepted
      // value, 999999999999, fits in a long long. A sign, a space or a unit is refused.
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
  // These two tests leave exactly one mode: a release URL with no endpoints, or at least one
  // endpoint with no release. run relies on that when it picks the path.
  if (options.release && !options.endpoints.empty()) {
    error = "--release and --endpoint do not go together";
    return std::nullopt;
  }
  if (options.endpoints.empty() && !options.release) {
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
  // A bare installer is described from its bytes alone, without touching the disk.
  if (*kind == FileKind::Nsis) return describe_kind(InstallerKind::Nsis);
  if (*kind == FileKind::Msi) return describe_kind(InstallerKind::Msi);
  auto scratch = platform::make_unique_directory(platform::temp_dir(), "fenmar-update-check-");
  if (!scratch) return std::unexpected(scratch.error());
  // The steps run in a lambda called on the spot, so that each early return inside it still
  // reaches the removal of the scratch directory below.
  Result<std::string> out = [&]() -> Result<std::string> {
    if (auto extracted = extract_zip(bytes, *scratch); !extracted) return std::unexpected(extracted.error());
    auto found = find_installer(*scratch);
    if (!found) return std::unexpected(found.error());
    // The result is finished text holding only the file name, so it stays valid once the directory
    // is gone.
    return fmt::format("ZIP archive; the program would start {}, a {}", found->first.filename().string(),
                       describe_kind(found->second));
  }();
  // A failed clean-up is not reported, since it says nothing about the installer.
  std::error_code ignored;
  fs::remove_all(*scratch, ignored);
  return out;
}

// The certificate file is read whole here, before any connection. Both callers treat a failure as
// a usage mistake and return 2, unlike a failed check, which returns 1.
Result<CurlTransportOptions> transport_options_of(const Options& options) {
  CurlTransportOptions transport_options;
  if (options.cacert) {
    std::ifstream in(*options.cacert, std::ios::binary);
    if (!in) return std::unexpected(Error{fmt::format("cacert: cannot read {}", *options.cacert)});
    transport_options.extra_ca_pem = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return transport_options;
}

// The installer kind a platform key names, as the program recognises files; none for a plain key.
std::optional<FileKind> kind_of_key(std::string_view key) {
  // The suffix decides: "windows-x86_64-msi" gives Msi, while "windows-x86_64" gives none, and
  // run_release then skips its comparison of kinds.
  if (key.ends_with("-deb")) return FileKind::Deb;
  if (key.ends_with("-msi")) return FileKind::Msi;
  if (key.ends_with("-nsis")) return FileKind::Nsis;
  return std::nullopt;
}

std::string_view file_kind_text(FileKind kind) {
  switch (kind) {
    case FileKind::Deb: return "Debian package";
    case FileKind::Msi: return "installer package";
    case FileKind::Nsis: return "setup program";
    case FileKind::Zip: return "ZIP archive";
  }
  return "";
}

// The updater's context as the program of that version and installer kind fills it in.
void as_this_program(UpdaterContext& context, const semver::Version& version, std::string_view installer_kind) {
  // Endpoints and the public key are not set here; each caller puts them into the settings itself.
  context.current_version = version;
  context.build = this_build(installer_kind);
  context.product_name = "Fenmar";
  context.program_args = {"fenmar-desktop"};
}

// Every entry of the release's manifest at `address`, each checked as the program would check
// the one it chooses: its own check with that key, the download, the signature, the installer.
int run_release(const Options& options) {
  // Besides the URL, this mode uses only the key, the certificate file and the timeout. The
  // version, target and installer kind options do not affect it.
  auto address = url::parse(*options.release);
  if (!address) {
    fmt::print("manifest: failed: {}\n", address.error().message);
    return 1;
  }
  UpdaterContext context;
  context.settings.endpoints.push_back(*address);
  context.settings.pubkey = options.pubkey;
  // The endpoint is validated before the first request, because the manifest is fetched directly
  // below to list its keys, ahead of the program's own check.
  if (auto secure = validate_endpoints(context.settings); !secure) {
    fmt::print("manifest: refused: {}\n", secure.error().message);
    return 1;
  }
  // Entries with a key are chosen by passing that key as the target, so no installer kind is
  // needed from the command line.
  as_this_program(context, *semver::parse(FENMAR_VERSION), "");
  auto transport_options = transport_options_of(options);
  if (!transport_options) {
    fmt::print("{}\n", transport_options.error().message);
    return 2;
  }
  CurlTransport transport(std::move(*transport_options));

  // The entries, as the manifest lists them; each is then read through the program's own check.
  std::vector<std::string> keys;
  {
    // This fetch serves only to learn the keys. The entries themselves are read again through
    // check_report, so the rows reflect the program's reading and not this parse.
    std::string body;
    std::optional<ResponseHead> head;
    HttpRequest request;
    request.url = address->href();
    request.headers = {{"accept", "application/json"}};
    request.timeout = options.timeout;
    request.https_only_redirects = true;
    // The head is stored before its status is judged, so the failure message can still quote a
    // status other than 200. The body callback returns false once the text exceeds
    // kMaxManifestLength, which bounds what is held in memory.
    auto sent = transport.get(
        request, [&](const ResponseHead& h) { head = h; return h.status == 200; },
        [&](std::span<const std::uint8_t> piece) {
          body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
          return body.size() <= kMaxManifestLength;
        });
    // A transport error, an answer without a head and a status other than 200 all end the run
    // here. The message prefers the transport error and shows status 0 when no head came.
    if (!sent || !head || head->status != 200) {
      fmt::print("manifest: {}: failed: {}\n", address->href(),
                 !sent ? sent.error().message
                       : fmt::format("status {} {}", head ? head->status : 0, head ? head->reason : ""));
      return 1;
    }
    // The ordered form keeps the manifest's own order for the rows. Malformed text gives a
    // discarded value instead of an exception, and that is not an object, so it takes the else
    // branch.
    auto raw = nlohmann::ordered_json::parse(body, nullptr, false);
    if (raw.is_object() && raw.contains("platforms") && raw["platforms"].is_object()) {
      for (const auto& [key, entry] : raw["platforms"].items()) keys.push_back(key);
    } else {
      keys.push_back("");  // the dynamic form (or no manifest at all, which the check reports)
    }
  }

  fmt::print("manifest: {}\n", address->href());
  fmt::print("{:<24} {:<10} {:>12}  {:<10} {}\n", "platform key", "reachable", "bytes", "signature", "installer");
  // Problems are collected rather than ending the run, so one bad entry does not hide the state of
  // the others. They are printed after the table and decide the exit status.
  std::vector<std::string> problems;
  std::optional<std::string> version;
  for (const auto& key : keys) {
    const std::string shown = key.empty() ? "(every platform)" : key;
    CheckOptions check_options;
    check_options.timeout = options.timeout;
    // Without a key the target stays unset, and the check runs as it would for a program that
    // names none.
    if (!key.empty()) check_options.target = key;
    auto report = check_report(context, check_options, transport);
    // Only the record matters here. Whether the version is newer than this build is not looked at,
    // so a release already installed is still checked in full.
    if (!report || !report->record) {
      fmt::print("{:<24} {:<10} {:>12}  {:<10} {}\n", shown, "-", "-", "-", "-");
      problems.push_back(fmt::format("{}: {}", shown, report ? "no release" : report.error().message));
      continue;
    }
    // Overwritten by each entry that yields a record, so the line after the table shows the last
    // one read.
    version = report->record->version;
    // Counted separately because a failed download returns no file whose size could be shown; the
    // row then gives the bytes that arrived before it stopped.
    std::uint64_t received = 0;
    ProgressSink sink = [&](const ProgressEvent& event) {
      if (const auto* piece = std::get_if<Progress>(&event)) received += piece->chunk_length;
    };
    DownloadOptions download_options;
    download_options.timeout = options.timeout;
    auto arrived = receive(*report->record, download_options, sink, options.pubkey, transport);
    if (!arrived) {
      fmt::print("{:<24} {:<10} {:>12}  {:<10} {}\n", shown, "no", received, "-", "-");
      problems.push_back(fmt::format("{}: {}: {}", shown, report->record->download_url, arrived.error().message));
      continue;
    }
    // Taken before the next line moves the download into verify, after which arrived must not be
    // used.
    const std::uint64_t length = arrived->file.size();
    // The content is examined only after the signature has been accepted; a rejected file gets its
    // row and the loop moves on.
    auto file = verify(std::move(*arrived));
    if (!file) {
      fmt::print("{:<24} {:<10} {:>12}  {:<10} {}\n", shown, "yes", length, "rejected", "-");
      problems.push_back(fmt::format("{}: {}", shown, file.error().message));
      continue;
    }
    auto bytes = file->map();
    // A failed mapping is turned into the same Result type as a failed recognition, so both are
    // reported in one place as "refused".
    auto kind = bytes ? recognise(bytes->bytes()) : Result<FileKind>(std::unexpected(bytes.error()));
    if (!kind) {
      fmt::print("{:<24} {:<10} {:>12}  {:<10} {}\n", shown, "yes", length, "verified", "refused");
      problems.push_back(fmt::format("{}: {}", shown, kind.error().message));
      continue;
    }
    fmt::print("{:<24} {:<10} {:>12}  {:<10} {}\n", shown, "yes", length, "verified", file_kind_text(*kind));
    // A mismatch adds a problem although the row above looks good. For example, a setup program
    // under "windows-x86_64-msi" downloads and verifies, yet the release fails.
    if (auto expected = kind_of_key(key); expected && *expected != *kind)
      problems.push_back(fmt::format("{}: the file is a {}, not the {} the key names", shown, file_kind_text(*kind),
                                     file_kind_text(*expected)));
  }
  if (version) fmt::print("version: {}\n", *version);
  for (const auto& problem : problems) fmt::print("problem: {}\n", problem);
  fmt::print("{}\n", problems.empty() ? "release: every entry passed" : "release: FAILED");
  return problems.empty() ? 0 : 1;
}

// The steps go from cheap to costly, and each failure ends the run: endpoints, version,
// certificates, check, download, signature, installer. A bad current version or certificate file
// gives 2, the other failures give 1.
int run(const Options& options) {
  if (options.release) return run_release(options);
  UpdaterContext context;
  // The endpoints keep their command line order, and one that does not parse ends the run instead
  // of being skipped.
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
  as_this_program(context, *current, options.installer_kind);

  auto transport_options = transport_options_of(options);
  if (!transport_options) {
    fmt::print("{}\n", transport_options.error().message);
    return 2;
  }
  CurlTransport transport(std::move(*transport_options));

  CheckOptions check_options;
  check_options.target = options.target;
  check_options.timeout = options.timeout;
  for (const auto& endpoint : context.settings.endpoints) fmt::print("endpoint: {}\n", endpoint.href());
  fmt::print("current version: {}\n", current->to_string());
  // This list is only for display. It follows the same rule as the target handed to the check: the
  // given key alone, or else the build's fallback keys.
  auto keys = options.target ? std::vector<std::string>{*options.target} : fallback_platform_keys(context.build);
  fmt::print("platform keys tried: {}\n", fmt::join(keys, ", "));
  auto report = check_report(context, check_options, transport);
  if (!report) {
    fmt::print("check: failed: {}\n", report.error().message);
    return 1;
  }
  // An answer without a record is a valid outcome, not a failure, so the status is 0 and there is
  // nothing to download.
  if (!report->record) {
    fmt::print("check: the endpoint answered 204 No Content: no update is offered\n");
    return 0;
  }
  // The record is a reference into report, which therefore has to stay alive and unchanged until
  // the download is done.
  const UpdateRecord& record = *report->record;
  fmt::print("offered version: {}\n", record.version);
  fmt::print("platform key: {}\n", report->platform_key.value_or("(dynamic manifest: one file for every platform)"));
  fmt::print("url: {}\n", record.download_url);
  // The decision is only printed. The file is downloaded and checked even when the version is not
  // newer, so the exit status speaks for the file itself.
  fmt::print("decision: {}\n", report->update ? "update: installed programs will offer this version"
                                              : "no update: the offered version is not newer");

  // Adds up the pieces as they arrive, so the failure message can say how far the download got.
  // Other progress events are ignored.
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
  // The download is moved into verify, so its size is printed beforehand, and from here on only
  // the returned file is used.
  auto file = verify(std::move(*arrived));
  if (!file) {
    fmt::print("signature: rejected: {}\n", file.error().message);
    return 1;
  }
  fmt::print("signature: verified\n");
  // The mapping is kept in a variable because describe_installer works on a view of it rather than
  // on a copy.
  auto bytes = file->map();
  if (!bytes) {
    fmt::print("installer: refused: {}\n", bytes.error().message);
    return 1;
  }
  // For an archive this goes further than the release mode, which stops at the file's kind: it
  // unpacks the archive and looks for the installer inside.
  auto installer = describe_installer(bytes->bytes());
  if (!installer) {
    fmt::print("installer: refused: {}\n", installer.error().message);
    return 1;
  }
  fmt::print("installer: {}\n", *installer);
  return 0;
}

}  // namespace

// Help goes to stdout with status 0, a mistake goes to stderr with status 2, and the empty error
// string tells them apart. std::fputs can take kUsage.data() because the view covers a whole
// string literal, including its closing null character.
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
