#pragma once
// Turning a verified download into an installer launch: recognise the file, write it (or the
// setup program inside a ZIP) into a fresh temporary directory, and build the command line of
// the installer for the configured install mode.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/error.h"
#include "update/check.h"
#include "update/settings.h"

namespace fenmar::update {

inline constexpr std::string_view kInvalidBinaryFormat = "invalid updater binary format";
inline constexpr std::string_view kBinaryNotFound = "binary for the current target not found in the archive";
inline constexpr std::string_view kZipInvalidPath = "invalid Zip archive: Invalid file path";
inline constexpr std::string_view kZipUnsupportedCompression =
    "unsupported Zip archive: Compression method not supported";

enum class FileKind { Zip, Nsis, Msi };
// ZIP first, then a setup program ("MZ"), then an installer package (compound file).
Result<FileKind> recognise(std::span<const std::uint8_t> bytes);

enum class InstallerKind { Nsis, Msi };

// A setup program's argument: quoted when empty or holding a space, a tab or "/", with the
// backslashes before a double quote (and, when quoted, at the end) doubled.
std::string escape_nsis_argument(std::string_view argument);
// An argument inside the package's LAUNCHAPPARGS property, where a double quote is written as
// two and the property is itself in double quotes.
std::string escape_package_property(std::string_view argument);

// The parameters of a setup program: mode flags, "/UPDATE", "/ARGS", the escaped program
// arguments, the installer arguments as they are.
std::vector<std::string> nsis_parameters(InstallMode mode, std::span<const std::string> program_args,
                                         std::span<const std::string> installer_args);
// The parameters of the package installer for `package`.
std::vector<std::string> package_parameters(const std::filesystem::path& package, InstallMode mode,
                                            std::span<const std::string> program_args,
                                            std::span<const std::string> installer_args);
// %SYSTEMROOT%\System32\msiexec.exe, or plain msiexec.exe when the variable is not set.
std::string package_installer_program(const std::optional<std::string>& systemroot);

// Extracts a ZIP archive into `directory`. Only stored (uncompressed) entries are accepted, and
// no entry may name a path outside the directory.
Result<void> extract_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& directory);

// The first entry at the top of `directory` (in the order the system lists it) whose extension
// is exactly "exe" or "msi".
Result<std::pair<std::filesystem::path, InstallerKind>> find_installer(const std::filesystem::path& directory);

// Makes "<product>-<version>-updater-XXXXXX" under `temp_dir`, with six random letters and
// digits, readable by this user only.
Result<std::filesystem::path> make_update_directory(const std::filesystem::path& temp_dir,
                                                    std::string_view product, std::string_view version);

struct InstallPlan {
  std::filesystem::path directory;  // the fresh directory holding the installer
  std::filesystem::path installer;  // the written or extracted file
  InstallerKind kind = InstallerKind::Nsis;
  std::string program;              // what is started
  std::vector<std::string> parameters;
  std::string command_line() const;  // the parameters joined by single spaces
};

struct InstallEnvironment {
  std::filesystem::path temp_dir;
  std::optional<std::string> systemroot;
};

// Every step of the install that can fail: recognise, write or extract, find, plan. The files
// it writes stay where they are, also when a later step fails.
Result<InstallPlan> prepare_install(const UpdateRecord& record, std::span<const std::uint8_t> bytes,
                                    const InstallEnvironment& environment);

}  // namespace fenmar::update
