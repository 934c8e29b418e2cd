// fenmar-release-manifest: writes a release's latest.json beside its signed installers and checks
// it before it is kept, as installed programs will read it (tools/release/stage runs it).
//
//   fenmar-release-manifest --folder DIR --base-url URL --version VERSION --notes FILE --date RFC3339
//                           --pubkey BASE64 INSTALLER...
//   fenmar-release-manifest --verify FILE --pubkey BASE64
//
// The first form writes DIR/latest.json only when every check passed; the second checks FILE
// against the signature in FILE.sig.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "support/minisign/minisign.h"
#include "tools/release/release_manifest.h"

namespace {

using namespace fenmar;
namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: fenmar-release-manifest --folder DIR --base-url URL --version VERSION --notes FILE --date RFC3339\n"
    "                               --pubkey BASE64 INSTALLER...\n"
    "       fenmar-release-manifest --verify FILE --pubkey BASE64\n";

// Holds either form of the command line. Once parse_options has returned it, pubkey is set, and
// either verify is set with no installers, or the five writing options are set with at least one
// installer. The functions below dereference these fields on that ground.
struct Options {
  std::optional<std::string> folder, base_url, version, notes, date, pubkey, verify;
  std::vector<std::string> installers;
};

// The error string doubles as the failure flag: the checks at the end leave it empty when they
// find nothing wrong, so the caller must pass it in empty.
std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    // An argument without a leading "--" counts as an installer wherever it stands, so installers
    // and options may be mixed. Whether it is a usable name is decided later, by
    // installer_from_name.
    if (!flag.starts_with("--")) {
      options.installers.emplace_back(flag);
      continue;
    }
    if (i + 1 >= argc) {
      error = fmt::format("{} needs a value", flag);
      return std::nullopt;
    }
    // The next argument is taken as the value whatever it looks like, even if it starts with "--".
    // The extra increment keeps the loop from reading it again as an installer.
    std::string value = argv[++i];
    if (flag == "--folder") options.folder = value;
    else if (flag == "--base-url") options.base_url = value;
    else if (flag == "--version") options.version = value;
    else if (flag == "--notes") options.notes = value;
    else if (flag == "--date") options.date = value;
    else if (flag == "--pubkey") options.pubkey = value;
    else if (flag == "--verify") options.verify = value;
    else {
      error = fmt::format("unknown option {}", flag);
      return std::nullopt;
    }
  }
  // The chain stops at the first unmet rule, so one message is reported per run.
  if (!options.pubkey) error = "--pubkey is required";
  else if (options.verify && !options.installers.empty()) error = "--verify takes one file";
  else if (!options.verify && !(options.folder && options.base_url && options.version && options.notes && options.date))
    error = "--folder, --base-url, --version, --notes and --date are required";
  else if (!options.verify && options.installers.empty()) error = "no installer given";
  if (!error.empty()) return std::nullopt;
  return options;
}

// Binary mode keeps the bytes exactly as stored. A signature covers each byte, so translated line
// ends would make a good file fail.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only the signature text loses its trailing line ends before the check; the data goes to the
// verifier untouched, since those bytes are what was signed.
int verify_one(const std::string& file, const std::string& pubkey) {
  auto data = read_text(file);
  auto signature = read_text(file + ".sig");
  if (!data || !signature) {
    fmt::print(stderr, "fenmar-release-manifest: cannot read {} and {}.sig\n", file, file);
    return 1;
  }
  while (!signature->empty() && (signature->back() == '\n' || signature->back() == '\r')) signature->pop_back();
  auto verified = minisign::verify(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data->data()), data->size()), *signature,
      pubkey);
  if (!verified) {
    fmt::print(stderr, "fenmar-release-manifest: {}: {}\n", file, verified.error().message);
    return 1;
  }
  return 0;
}

// Needs options parsed without --verify, as it dereferences the writing options unchecked.
int write_release(const Options& options) {
  release::ReleaseInputs inputs;
  inputs.folder = *options.folder;
  inputs.base_url = *options.base_url;
  inputs.version = *options.version;
  inputs.pub_date = *options.date;
  // The notes path is used as given, not looked up in the release folder.
  auto notes = read_text(*options.notes);
  if (!notes) {
    fmt::print(stderr, "fenmar-release-manifest: cannot read the release notes {}\n", *options.notes);
    return 1;
  }
  inputs.notes = std::move(*notes);
  for (const auto& name : options.installers) {
    // Installers are bare names inside the folder, so a path with "/" is refused here, before
    // anything in the folder is changed.
    auto installer = release::installer_from_name(name);
    if (!installer) {
      fmt::print(stderr, "fenmar-release-manifest: {}\n", installer.error().message);
      return 1;
    }
    inputs.installers.push_back(*installer);
  }

  const fs::path final_path = inputs.folder / "latest.json";
  const fs::path partial = inputs.folder / "latest.json.partial";
  std::error_code ignored;
  // The earlier manifest is removed before the new one is made, so that a run failing further on
  // does not leave it to be mistaken for this release's.
  fs::remove(final_path, ignored);
  auto failed = [&](const std::string& message) {
    fs::remove(partial, ignored);
    fmt::print(stderr, "fenmar-release-manifest: {}\n", message);
    return 1;
  };

  auto manifest = release::make_manifest(inputs);
  if (!manifest) return failed(manifest.error().message);
  {
    // The inner scope closes the stream before the file is read back and renamed.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << manifest->dump(2) << "\n";
    // Writes are buffered, so a full disk may only show at the flush; without this test a cut-off
    // file would go on to the check.
    if (!out.flush()) return failed(fmt::format("cannot write {}", partial.string()));
  }
  // The check reads the partial file from disk rather than the JSON in memory, so what was tested
  // is what the rename keeps.
  auto checked = release::check_release(partial, inputs, *options.pubkey);
  if (!checked) return failed(checked.error().message);
  // Both names are in the same folder, so this only changes the name of the checked file and
  // copies no content.
  fs::rename(partial, final_path, ignored);
  // The message text is built before failed runs, which matters because failed reuses the same
  // error code for its own removal.
  if (ignored) return failed(fmt::format("cannot write {}: {}", final_path.string(), ignored.message()));

  fmt::print("{:<28} {:<20} {:<36} {:>10}  {}\n", "build", "platform key", "file", "bytes", "signature, installer");
  for (const auto& entry : *checked)
    fmt::print("{:<28} {:<20} {:<36} {:>10}  verified, {}\n", entry.build, entry.platform_key, entry.file, entry.length,
               entry.kind);
  fmt::print("{}: version {}, read back as every build above reads it\n", final_path.string(), inputs.version);
  return 0;
}

}  // namespace

// The exit status is 2 for a usage mistake, 1 for a failed check or write and 0 for success.
// Passing kUsage.data() to %s works because the view covers a whole string literal, which ends in
// a null character.
int main(int argc, char** argv) {
  std::string error;
  auto options = parse_options(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "fenmar-release-manifest: %s\n\n%s", error.c_str(), kUsage.data());
    return 2;
  }
  if (options->verify) return verify_one(*options->verify, *options->pubkey);
  return write_release(*options);
}
