/*
 * Builds a release's update manifest from its installers and their signature files, then tests a
 * manifest on disk by making each served build's choice from it. Both halves start from
 * served_builds, which turns the installer list into the builds to satisfy, and both take a
 * build's first fallback key as the entry it should use. make_manifest has to come first, since it
 * refuses an empty list and two installers of one kind, which check_release does not test for.
 * Nothing here writes files or keeps state between calls; failures come back as a Result whose
 * message names the file, value or build concerned.
 */
#include "tools/release/release_manifest.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "support/minisign/minisign.h"
#include "support/minisign/utf8.h"
#include "support/rfc3339/rfc3339.h"
#include "support/semver/semver.h"
#include "support/url/url.h"
#include "update/check.h"
#include "update/manifest.h"

namespace fenmar::release {
namespace {

namespace fs = std::filesystem;
using update::BuildTarget;
using update::FileKind;
using update::InstallerKind;

// The architecture of every release file: the builds are x86-64 only.
constexpr std::string_view kArch = "x86_64";

// These words are more than labels: served_builds stores them as a build's installer_kind, and
// make_manifest and check_release compare against them to find the installer again.
std::string_view kind_name(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Deb: return "deb";
    case InstallerKind::Msi: return "msi";
    case InstallerKind::Nsis: return "nsis";
  }
  return "";
}

std::string_view system_of(InstallerKind kind) { return kind == InstallerKind::Deb ? "linux" : "windows"; }

std::string_view file_kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::Deb: return "Debian package";
    case FileKind::Msi: return "installer package (MSI)";
    case FileKind::Nsis: return "setup program";
    case FileKind::Zip: return "ZIP archive";
  }
  return "";
}

// Links the kind a file name claims to the kind its bytes are recognised as, which check_release
// compares. No installer kind maps to Zip; that line only ends the function.
FileKind file_kind_of(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Deb: return FileKind::Deb;
    case InstallerKind::Msi: return FileKind::Msi;
    case InstallerKind::Nsis: return FileKind::Nsis;
  }
  return FileKind::Zip;
}

// The installer an unpackaged build of `os` is pointed at.
std::optional<Installer> default_for(const std::vector<Installer>& installers, std::string_view os) {
  // The kinds form the outer loop, so their order decides and not the order of the list. With a
  // setup program listed before an MSI, Windows still gets the MSI.
  for (InstallerKind kind : {InstallerKind::Deb, InstallerKind::Msi, InstallerKind::Nsis})
    for (const auto& installer : installers)
      if (installer.kind == kind && system_of(kind) == os) return installer;
  return std::nullopt;
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read {}", path.string()));
  std::string text(std::istreambuf_iterator<char>(in), {});
  // The test after opening catches a read that broke off midway, which would otherwise pass for a
  // shorter file.
  if (in.bad()) return fail(fmt::format("cannot read {}", path.string()));
  return text;
}

std::string describe(const BuildTarget& build) {
  return fmt::format("{}-{} ({})", build.os, build.arch, build.installer_kind.value_or("unpackaged"));
}

}  // namespace

Result<Installer> installer_from_name(std::string_view name) {
  // The name is joined to the release folder and appended to the base URL, so it has to be a plain
  // file name in both places.
  if (name.find('/') != std::string_view::npos || name.empty() || name.starts_with('.'))
    return fail(fmt::format("{}: not a file name", name));
  if (name.ends_with(".deb")) return Installer{std::string(name), InstallerKind::Deb};
  if (name.ends_with(".msi")) return Installer{std::string(name), InstallerKind::Msi};
  // The suffix must match in full and in lower case: "app-setup.exe" is accepted, while "app.exe"
  // falls through to the refusal below.
  if (name.ends_with("-setup.exe")) return Installer{std::string(name), InstallerKind::Nsis};
  return fail(fmt::format("{}: not an installer this tool knows (*.deb, *.msi, *-setup.exe)", name));
}

// The order follows the systems and kinds here, not the caller's list. A deb, an MSI and a setup
// program give five builds: Linux deb and unpackaged, then Windows msi, nsis and unpackaged.
std::vector<BuildTarget> served_builds(const std::vector<Installer>& installers) {
  std::vector<BuildTarget> out;
  for (std::string_view os : {"linux", "windows"}) {
    bool any = false;
    for (InstallerKind kind : {InstallerKind::Deb, InstallerKind::Msi, InstallerKind::Nsis})
      for (const auto& installer : installers)
        if (installer.kind == kind && system_of(kind) == os) {
          out.push_back({std::string(os), std::string(kArch), std::string(kind_name(kind))});
          any = true;
        }
    // An unpackaged build is added only when its system has an installer. The callers rely on this
    // when they dereference the result of default_for.
    if (any) out.push_back({std::string(os), std::string(kArch), std::nullopt});
  }
  return out;
}

Result<nlohmann::ordered_json> make_manifest(const ReleaseInputs& inputs) {
  if (inputs.installers.empty()) return fail("no installer to release");
  // Two installers of one kind would share a platform key, and the lookup below would keep the
  // later one and silently drop the other.
  for (size_t i = 0; i < inputs.installers.size(); ++i)
    for (size_t j = i + 1; j < inputs.installers.size(); ++j)
      if (inputs.installers[i].kind == inputs.installers[j].kind)
        return fail(fmt::format("{} and {} are both {} installers: a release has one of each kind",
                                inputs.installers[i].name, inputs.installers[j].name,
                                kind_name(inputs.installers[i].kind)));
  // The manifest carries the parsed version printed back, while check_release compares that with
  // the text given. A spelling that prints differently is therefore refused there.
  auto version = semver::parse(inputs.version);
  if (!version) return fail(fmt::format("version {}: {}", inputs.version, version.error().message));
  // The JSON library throws when it dumps a string that is not UTF-8, so bad notes are turned into
  // an ordinary error here.
  if (!minisign::is_utf8({reinterpret_cast<const std::uint8_t*>(inputs.notes.data()), inputs.notes.size()}))
    return fail("the release notes are not UTF-8 text");
  if (auto date = rfc3339::parse(inputs.pub_date); !date)
    return fail(fmt::format("publication date {}: {}", inputs.pub_date, date.error().message));
  auto base = url::parse(inputs.base_url);
  if (!base) return fail(fmt::format("base URL {}: {}", inputs.base_url, base.error().message));
  if (base->protocol() != "https:") return fail(fmt::format("base URL {}: the files must be published over https", inputs.base_url));
  // Names are appended directly: a base ending in "/v1" plus "a.deb" would give "/v1a.deb".
  if (!inputs.base_url.ends_with('/')) return fail(fmt::format("base URL {}: must end with \"/\"", inputs.base_url));

  // Only the signature file is read here. Whether the installer exists and matches it is left to
  // check_release.
  auto entry = [&](const Installer& installer) -> Result<nlohmann::ordered_json> {
    auto signature = read_file(inputs.folder / (installer.name + ".sig"));
    if (!signature) return std::unexpected(signature.error());
    while (!signature->empty() && (signature->back() == '\n' || signature->back() == '\r')) signature->pop_back();
    // The entry carries the URL as the parser prints it. check_release expects the base URL
    // followed by the exact file name, so a name the parser rewrites is refused there.
    auto address = url::parse(inputs.base_url + installer.name);
    if (!address) return fail(fmt::format("{}: {}", installer.name, address.error().message));
    return nlohmann::ordered_json{{"url", address->href()}, {"signature", *signature}};
  };

  nlohmann::ordered_json platforms = nlohmann::ordered_json::object();
  for (const auto& build : served_builds(inputs.installers)) {
    // The first key is the one the build tries before any other, so the entry is found without
    // falling back.
    const std::string key = update::fallback_platform_keys(build).front();
    std::optional<Installer> installer;
    if (build.installer_kind) {
      for (const auto& candidate : inputs.installers)
        if (kind_name(candidate.kind) == *build.installer_kind) installer = candidate;
    } else {
      // The plain key repeats a file that also has an entry of its own: with one deb, both Linux
      // entries carry the same URL and signature.
      installer = default_for(inputs.installers, build.os);
    }
    // The installer is set at this point, because served_builds derived this build from the same
    // list.
    auto value = entry(*installer);
    if (!value) return std::unexpected(value.error());
    platforms[key] = std::move(*value);
  }
  return nlohmann::ordered_json{{"version", version->to_string()},
                                {"notes", inputs.notes},
                                {"pub_date", inputs.pub_date},
                                {"platforms", std::move(platforms)}};
}

Result<std::vector<CheckedEntry>> check_release(const fs::path& manifest_path, const ReleaseInputs& inputs,
                                                std::string_view pubkey) {
  // The public key first: a damaged one fails every entry alike.
  if (auto key = minisign::decode_public_key(pubkey); !key) return fail("the public key: " + key.error().message);
  auto text = read_file(manifest_path);
  if (!text) return std::unexpected(text.error());
  // With exceptions switched off, malformed text comes back as a discarded value, which the next
  // line tests.
  nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return fail(fmt::format("{} is not JSON", manifest_path.string()));
  auto manifest = update::parse_manifest(value);
  if (!manifest) return fail("the updater does not read the manifest: " + manifest.error().message);
  if (manifest->version.to_string() != inputs.version)
    return fail(fmt::format("the manifest offers version {}, the builds are {}", manifest->version.to_string(),
                            inputs.version));
  if (!manifest->platforms) return fail("the manifest has no platforms");

  std::vector<CheckedEntry> out;
  for (const auto& build : served_builds(inputs.installers)) {
    const std::string who = describe(build);
    // No target is forced, so the build goes through its own keys as an installed program would.
    auto download = update::choose_download(*manifest, build, std::nullopt);
    if (!download) return fail(fmt::format("{}: {}", who, download.error().message));
    const std::string expected_key = update::fallback_platform_keys(build).front();
    // A build may try more than one key, so a missing entry could be hidden by a fallback that
    // still downloads something. Comparing the key exposes that.
    if (download->platform_key != expected_key)
      return fail(fmt::format("{}: takes the entry {} instead of {}", who, download->platform_key.value_or("(none)"),
                              expected_key));
    const std::string href = download->url.href();
    if (!href.starts_with(inputs.base_url))
      return fail(fmt::format("{}: {} is not under the base URL {}", who, href, inputs.base_url));
    // What follows the base URL must equal a release file name exactly, so the file read below is
    // one the caller listed.
    const std::string name = href.substr(inputs.base_url.size());
    std::optional<Installer> installer;
    for (const auto& candidate : inputs.installers)
      if (candidate.name == name) installer = candidate;
    if (!installer) return fail(fmt::format("{}: {} is not a file of the release", who, href));
    std::optional<InstallerKind> expected_kind;
    if (build.installer_kind) {
      expected_kind = installer->kind;
      if (kind_name(installer->kind) != *build.installer_kind)
        return fail(fmt::format("{}: is given {}, a {} installer", who, name, kind_name(installer->kind)));
    } else {
      // For an unpackaged build the expectation comes from default_for, not from the file found.
      // If the plain Windows key led to the setup program while an MSI exists, the recognition
      // test below would refuse it.
      expected_kind = default_for(inputs.installers, build.os)->kind;
    }

    auto bytes = read_file(inputs.folder / name);
    if (!bytes) return std::unexpected(bytes.error());
    std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    // The signature comes from the manifest entry, not from the .sig file, since the entry is what
    // a program receives.
    if (auto verified = minisign::verify(data, download->signature, pubkey); !verified)
      return fail(fmt::format("{}: the signature of {}: {}", who, name, verified.error().message));
    // The kind is read from the content, so a file with the wrong suffix is caught even when its
    // signature is good.
    auto kind = update::recognise(data);
    if (!kind) return fail(fmt::format("{}: {}: {}", who, name, kind.error().message));
    if (*kind != file_kind_of(*expected_kind))
      return fail(fmt::format("{}: {} is recognised as {} {}, not as the {} its entry says", who, name,
                              *kind == FileKind::Msi ? "an" : "a", file_kind_name(*kind),
                              file_kind_name(file_kind_of(*expected_kind))));
    out.push_back({who, expected_key, name, bytes->size(), std::string(file_kind_name(*kind))});
  }
  return out;
}

}  // namespace fenmar::release
