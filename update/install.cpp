/*
 * Identifies an update file by its leading bytes, puts the installer it holds on disk and builds
 * the command that starts it. prepare_install drives this: recognise picks the format, a fresh
 * directory is made, and the bytes are then either written as they are or passed through
 * extract_zip and find_installer. The resulting InstallPlan only describes the launch; no process
 * is started here. After a Debian install has ended, describe_deb_install turns its outcome into a
 * message. Arguments for the Windows installers are escaped while the parameters are built,
 * because command_line joins them without adding quotes.
 */
#include "update/install.h"

#include <zip.h>

#include <array>
#include <fstream>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "platform/path_text.h"
#include "platform/unique_dir.h"
#include "update/zip_path.h"

namespace fenmar::update {
namespace fs = std::filesystem;
namespace {

// Carries the error of one Result into a function that returns a Result of another type. Call it
// only on a failed result, as there is no error to read otherwise.
template <class T>
std::unexpected<Error> pass(const Result<T>& failed) {
  return std::unexpected(failed.error());
}

// The length test comes first so that the loop cannot read past the end of a short file.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  if (bytes.size() < prefix.size()) return false;
  size_t i = 0;
  for (auto b : prefix)
    if (bytes[i++] != b) return false;
  return true;
}

// Replaces every malformed UTF-8 sequence with U+FFFD, as a conversion to UTF-16 would.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte announces the sequence length. A stray continuation byte (0x80 to 0xBF) or a
    // byte from 0xF8 up gives 0 and is treated as malformed.
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = length > 0 && i + length <= text.size();
    uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; ok && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    if (ok) {
      // The smallest code point each length may encode, indexed by length. C0 AF decodes to 0x2F,
      // which is below 0x80 and so refused as overlong; the next line also refuses surrogates and
      // values above 0x10FFFF.
      static constexpr std::array<uint32_t, 5> minimum{0, 0, 0x80, 0x800, 0x10000};
      ok = code >= minimum[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    }
    if (ok) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a truncated sequence does not swallow the valid character
      // after it.
      ++i;
    }
  }
  return out;
}

// Copies the text, which belongs to the error object, so callers must build the message before
// zip_error_fini.
std::string zip_message(std::string_view prefix, zip_error_t* error) {
  return std::string(prefix) + zip_error_strerror(error);
}

struct ArchiveCloser {
  // Discarding closes the archive without trying to write changes; it also releases the source
  // that the archive took over.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

Result<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing explicitly flushes the buffer, so a disk that fills up at the last moment is noticed
  // here; the destructor would hide it.
  if (out) out.close();
  if (!out) {
    int error = errno;
    std::error_code ignored;
    // The separate error code keeps a failed removal from throwing or hiding the write's own
    // failure.
    fs::remove(path, ignored);
    return fail(std::system_category().message(error != 0 ? error : EIO));
  }
  return {};
}

InstallMode mode_of(const UpdateRecord& record) {
  return record.windows ? record.windows->install_mode : InstallMode::Passive;
}

}  // namespace

Result<FileKind> recognise(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, {'P', 'K', 3, 4}) || starts_with(bytes, {'P', 'K', 5, 6}) ||
      starts_with(bytes, {'P', 'K', 7, 8}) || starts_with(bytes, {'P', 'K', '0', '0', 'P', 'K', 3, 4}))
    return FileKind::Zip;
  if (starts_with(bytes, {'M', 'Z'})) return FileKind::Nsis;
  if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return FileKind::Msi;
  // "!<arch>\n", then the first member's header, whose name field is "debian-binary" padded
  // with spaces (or ended with "/" by some archivers).
  constexpr std::string_view kArMagic = "!<arch>\n";
  constexpr std::string_view kFirstMember = "debian-binary";
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.starts_with(kArMagic) && text.substr(kArMagic.size()).starts_with(kFirstMember) &&
      text.size() >= kArMagic.size() + 16) {
    // The name field is 16 characters and "debian-binary" takes 13, so three are left to check.
    // Three spaces or a leading "/" pass; "debian-binary2" does not.
    auto rest = text.substr(kArMagic.size() + kFirstMember.size(), 16 - kFirstMember.size());
    if (rest.find_first_not_of(' ') == std::string_view::npos || rest.starts_with('/')) return FileKind::Deb;
  }
  return fail(std::string(kInvalidBinaryFormat));
}

// Backslashes are copied as they come and counted, because they matter only before a double quote.
// For a\"b the run is 1, so two more are added before the quote, giving a\\\"b. A run followed by
// another character stays as it is.
std::string escape_nsis_argument(std::string_view raw) {
  const std::string argument = valid_utf8(raw);
  const bool quote = argument.empty() || argument.find_first_of(" \t/") != std::string::npos;
  std::string out;
  if (quote) out += '"';
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string escape_package_property(std::string_view argument) {
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string escaped;
  for (char c : argument) {
    if (c == '"')
      escaped += "\"\"\"\"";
    else
      escaped += c;
  }
  auto equals = escaped.find('=');
  // An option with a value has only the value quoted, split at the first "=": --name=a b becomes
  // --name=""a b"". Other arguments are wrapped whole, so a b becomes ""a b"".
  if (argument.starts_with('-') && equals != std::string::npos)
    return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
  return "\"\"" + escaped + "\"\"";
}

std::vector<std::string> nsis_parameters(InstallMode mode, std::span<const std::string> program_args,
                                         std::span<const std::string> installer_args) {
  std::vector<std::string> out;
  // BasicUi matches neither test and adds no mode flags. Quiet with one program argument x gives
  // /S /R /UPDATE /ARGS x, followed by the installer arguments, which are not escaped.
  if (mode == InstallMode::Quiet) out = {"/S", "/R"};
  if (mode == InstallMode::Passive) out = {"/P", "/R"};
  out.emplace_back("/UPDATE");
  out.emplace_back("/ARGS");
  for (const auto& argument : program_args) out.push_back(escape_nsis_argument(argument));
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  return out;
}

std::vector<std::string> package_parameters(const fs::path& package, InstallMode mode,
                                            std::span<const std::string> program_args,
                                            std::span<const std::string> installer_args) {
  // The path is quoted here because command_line will not do it, and a temporary path may contain
  // spaces.
  std::vector<std::string> out{"/i", "\"" + platform::utf8_of(package) + "\""};
  switch (mode) {
    case InstallMode::BasicUi: out.emplace_back("/qb+"); break;
    case InstallMode::Quiet: out.emplace_back("/quiet"); break;
    case InstallMode::Passive: out.emplace_back("/passive"); break;
  }
  out.emplace_back("/promptrestart");
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  out.emplace_back("AUTOLAUNCHAPP=True");
  // The whole property is one parameter with its own outer quotes, which is why inner quotes are
  // doubled. Arguments a and "b c" (one argument with a space) give LAUNCHAPPARGS="a ""b c""".
  std::string launch = "LAUNCHAPPARGS=\"";
  for (size_t i = 0; i < program_args.size(); ++i) {
    if (i > 0) launch += ' ';
    launch += escape_package_property(program_args[i]);
  }
  launch += '"';
  out.push_back(std::move(launch));
  return out;
}

std::string package_installer_program(const std::optional<std::string>& systemroot) {
  if (!systemroot) return "msiexec.exe";
  return *systemroot + "\\System32\\msiexec.exe";
}

std::vector<std::string> deb_parameters(const fs::path& package) {
  // These are pkexec's arguments, so the first names the program it runs as root, given by
  // absolute path. apt-get takes the last one as a local file rather than a package name because
  // it contains a slash.
  return {"/usr/bin/apt-get", "install", "--yes", "--allow-downgrades", platform::utf8_of(package)};
}

namespace {

// The line of a program's error output that says what went wrong: the last of apt-get's and
// dpkg's error lines ("E: ", "dpkg: error"); otherwise the first line that is not empty, where
// pkexec says why it refused.
std::string error_line(std::string_view output) {
  // Both views point into output, so the text is copied by valid_utf8 before returning. chosen is
  // overwritten by each later match, while first is set once.
  std::string_view chosen;
  std::string_view first;
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (first.empty()) first = line;
    if (line.starts_with("E: ") || line.starts_with("dpkg: error")) chosen = line;
  }
  return valid_utf8(chosen.empty() ? first : chosen);
}

std::string with_detail(std::string_view text, std::string_view detail) {
  std::string out(text);
  if (!detail.empty()) out += " (" + std::string(detail) + ")";
  return out;
}

}  // namespace

std::optional<std::string> describe_deb_install(const platform::ProgramEnd& end) {
  // A program ended by a signal has no status; an empty optional equals none of the numbers
  // tested, so that case falls through to the last line.
  if (end.status == 0) return std::nullopt;
  const std::string detail = error_line(end.error_output);
  // pkexec's own statuses: 126 when the user dismissed the authentication dialog, 127 when the
  // authorization was refused or could not be obtained (no agent, no such program).
  if (end.status == 126) return std::string(kDebCancelled);
  if (end.status == 127) return with_detail(kDebNotAuthorized, detail);
  // Reached for any other non-zero status; 100 with a matching error line reads "...failed: status
  // 100 (E: ...)".
  if (end.status) return with_detail(fmt::format("{}: status {}", kDebInstallerFailed, *end.status), detail);
  return with_detail(fmt::format("{}: ended by signal {}", kDebInstallerFailed, end.signal.value_or(0)), detail);
}

std::string deb_installer_missing(std::string_view reason) {
  return fmt::format("The update was not installed: {} could not be started: {}", kDebInstallerProgram, reason);
}

Result<void> extract_zip(std::span<const std::uint8_t> bytes, const fs::path& directory) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. The archive reads from bytes directly, so they must
  // outlive it.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    auto text = zip_message("invalid Zip archive: ", &error);
    zip_error_fini(&error);
    return fail(text);
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    // libzip takes over the source only when opening succeeds; after a failure it is still ours to
    // free.
    zip_source_free(source);
    auto text = zip_message("invalid Zip archive: ", &error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0)
      return fail(zip_message("invalid Zip archive: ", zip_get_error(archive.get())));
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE)
      return fail(std::string(kZipUnsupportedCompression));
    std::string_view name = (stat.valid & ZIP_STAT_NAME) && stat.name ? stat.name : "";
    auto relative = zip_entry_path(name, native_path_syntax());
    if (!relative) return fail(std::string(kZipInvalidPath));
    fs::path target = directory / *relative;
    std::error_code ec;
    // A trailing separator marks a directory entry, which has no content to write. A backslash
    // counts only under Windows path rules.
    if (name.ends_with('/') || (native_path_syntax() == PathSyntax::windows && name.ends_with('\\'))) {
      fs::create_directories(target, ec);
      if (ec) return fail(ec.message());
      continue;
    }
    // An empty path would make the target the directory itself, so it cannot name a file.
    if (relative->empty()) return fail(std::string(kZipInvalidPath));
    // Archives need not list a folder before the files in it, so missing parents are made here.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(ec.message());

    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file) return fail(zip_message("invalid Zip archive: ", zip_get_error(archive.get())));
    // The entry is read completely before its file is created, so a read error leaves no partial
    // file for it. Entries written earlier remain, and memory use grows with the largest entry.
    std::vector<std::uint8_t> content;
    std::array<std::uint8_t, 64 * 1024> buffer{};
    for (;;) {
      zip_int64_t read = zip_fread(file.get(), buffer.data(), buffer.size());
      if (read < 0) return fail(zip_message("invalid Zip archive: ", zip_file_get_error(file.get())));
      if (read == 0) break;
      content.insert(content.end(), buffer.begin(), buffer.begin() + read);
    }
    if (auto written = write_file(target, content); !written) return written;
  }
  return {};
}

Result<std::pair<fs::path, InstallerKind>> find_installer(const fs::path& directory) {
  std::error_code ec;
  // Looks at the top level only, without entering subfolders. A listing error ends the loop as
  // well, so ec is tested afterwards to tell it apart from finding nothing.
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    auto extension = it->path().extension();
    if (extension == ".exe") return std::pair{it->path(), InstallerKind::Nsis};
    if (extension == ".msi") return std::pair{it->path(), InstallerKind::Msi};
  }
  if (ec) return fail(ec.message());
  return fail(std::string(kBinaryNotFound));
}

Result<fs::path> make_update_directory(const fs::path& temp_dir, std::string_view product, std::string_view version) {
  return platform::make_unique_directory(temp_dir, std::string(product) + "-" + std::string(version) + "-updater-");
}

std::string InstallPlan::command_line() const {
  std::string out;
  for (const auto& parameter : parameters) {
    // The separator depends on the text so far, so the result has no leading space.
    if (!out.empty()) out += ' ';
    out += parameter;
  }
  return out;
}

Result<InstallPlan> prepare_install(const UpdateRecord& record, std::span<const std::uint8_t> bytes,
                                    const InstallEnvironment& environment) {
  // Recognised first, so a file of the wrong kind is refused before a directory is made.
  auto kind = recognise(bytes);
  if (!kind) return pass(kind);
  // Linux installs Debian packages only, Windows everything but them.
  if ((environment.os == "linux") != (*kind == FileKind::Deb)) return fail(std::string(kInvalidBinaryFormat));
  auto directory = make_update_directory(environment.temp_dir, record.product_name, record.version);
  if (!directory) return pass(directory);

  InstallPlan plan;
  plan.directory = *directory;
  // The Debian route returns early: neither the program arguments nor the Windows settings affect
  // it.
  if (*kind == FileKind::Deb) {
    plan.kind = InstallerKind::Deb;
    auto name = platform::path_from_utf8(record.product_name + "-" + record.version + "-installer.deb");
    if (!name) return pass(name);
    plan.installer = plan.directory / *name;
    if (auto written = write_file(plan.installer, bytes); !written) return pass(written);
    plan.program = std::string(kDebInstallerProgram);
    plan.parameters = deb_parameters(plan.installer);
    return plan;
  }
  if (*kind == FileKind::Zip) {
    if (auto extracted = extract_zip(bytes, plan.directory); !extracted) return pass(extracted);
    // The archive decides the installer kind here: an .exe inside leads to the setup parameters
    // below, an .msi to the package ones.
    auto found = find_installer(plan.directory);
    if (!found) return pass(found);
    plan.installer = found->first;
    plan.kind = found->second;
  } else {
    plan.kind = *kind == FileKind::Nsis ? InstallerKind::Nsis : InstallerKind::Msi;
    auto name = platform::path_from_utf8(record.product_name + "-" + record.version + "-installer" +
                                         (plan.kind == InstallerKind::Nsis ? ".exe" : ".msi"));
    if (!name) return pass(name);
    plan.installer = plan.directory / *name;
    if (auto written = write_file(plan.installer, bytes); !written) return pass(written);
  }

  std::span<const std::string> program_args(record.program_args);
  // The first recorded argument is not passed on: {app, --x} forwards only --x. The guard is
  // needed because subspan(1) on an empty span is undefined.
  if (!program_args.empty()) program_args = program_args.subspan(1);
  static const std::vector<std::string> none;
  // Without Windows settings no extra installer arguments are added, and mode_of falls back to
  // Passive.
  const auto& installer_args = record.windows ? record.windows->installer_args : none;
  // A setup program is started itself, whereas a package is handed to msiexec, with its path among
  // the parameters.
  if (plan.kind == InstallerKind::Nsis) {
    plan.program = platform::utf8_of(plan.installer);
    plan.parameters = nsis_parameters(mode_of(record), program_args, installer_args);
  } else {
    plan.program = package_installer_program(environment.systemroot);
    plan.parameters = package_parameters(plan.installer, mode_of(record), program_args, installer_args);
  }
  return plan;
}

}  // namespace fenmar::update
