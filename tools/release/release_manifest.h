#pragma once
// The release's update manifest: written in the static form the updater reads, then read back
// from disk and checked with the program's own manifest reader, platform choice, signature
// verifier and installer recognition, as each kind of build would see it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/core/error.h"
#include "update/install.h"
#include "update/target.h"

namespace fenmar::release {

// An installer of the release: a file in the release folder, its signature in "<name>.sig"
// beside it (the text the manifest carries: base64 of the minisign signature file).
struct Installer {
  std::string name;
  update::InstallerKind kind = update::InstallerKind::Deb;
};

// The kind a file name says: "*.deb", "*.msi", "*-setup.exe"; anything else is refused.
Result<Installer> installer_from_name(std::string_view name);

struct ReleaseInputs {
  std::filesystem::path folder;  // holds the installers and their .sig files
  std::string base_url;          // where they will be published; ends with "/"
  std::string version;           // as the builds say it
  std::string notes;             // UTF-8
  std::string pub_date;          // RFC 3339 with an offset
  std::vector<Installer> installers;
};

// One entry per platform key the builds try: os-arch-kind for each installer, and the plain
// os-arch key of each system with an installer, pointing at that system's default: the Debian
// package on Linux, the installer package (MSI) on Windows, else the setup program.
Result<nlohmann::ordered_json> make_manifest(const ReleaseInputs& inputs);

// What one kind of build gets from the manifest, once checked.
struct CheckedEntry {
  std::string build;         // "linux-x86_64 (deb)", "windows-x86_64 (unpackaged)", ...
  std::string platform_key;  // the entry it takes
  std::string file;          // the file name in the release folder
  std::uint64_t length = 0;
  std::string kind;          // what the file was recognised as
};

// The builds a release with these installers serves: every packaged kind among them and the
// unpackaged build of each system.
std::vector<update::BuildTarget> served_builds(const std::vector<Installer>& installers);

// Reads `manifest_path` as the updater does and checks every served build's choice: the entry
// it takes is its own kind's (the plain key for an unpackaged build), its URL is the base URL
// and a release file, the file verifies with `pubkey` against the entry's signature, and the file
// is recognised as the installer the key says. The version must be `version`.
Result<std::vector<CheckedEntry>> check_release(const std::filesystem::path& manifest_path, const ReleaseInputs& inputs,
                                                std::string_view pubkey);

}  // namespace fenmar::release
