#pragma once
// Turning a verified download into an installer launch: recognise the file, write it (or the
// setup program inside a ZIP) into a fresh temporary directory, and build the command line of
// the installer for the configured install mode. On Linux the update is a Debian package,
// handed to the system's package installer with the user's consent.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "support/core/error.h"
#include "update/check.h"
#include "update/settings.h"

namespace fenmar::update {

inline constexpr std::string_view kInvalidBinaryFormat = "invalid updater binary format";
inline constexpr std::string_view kBinaryNotFound = "binary for the current target not found in the archive";
inline constexpr std::string_view kZipInvalidPath = "invalid Zip archive: Invalid file path";
inline constexpr std::string_view kZipUnsupportedCompression =
    "unsupported Zip archive: Compression method not supported";

enum class FileKind { Zip, Nsis, Msi, Deb };
// ZIP first, then a setup program ("MZ"), then an installer package (compound file), then a
// Debian package (an "ar" archive whose first member is "debian-binary").
Result<FileKind> recognise(std::span<const std::uint8_t> bytes);

enum class InstallerKind { Nsis, Msi, Deb };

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

// A Debian package is installed by apt-get, which resolves and installs its dependencies, run as
// root through pkexec: polkit asks the user for the administrator's consent. The downgrade is
// allowed because the update check has already decided that this version is the one to run.
inline constexpr std::string_view kDebInstallerProgram = "pkexec";
std::vector<std::string> deb_parameters(const std::filesystem::path& package);

// What the page is told when the package was not installed; nothing when it was (status 0).
inline constexpr std::string_view kDebCancelled = "The update was not installed: the authentication was cancelled";
inline constexpr std::string_view kDebNotAuthorized = "The update was not installed: it was not authorized";
inline constexpr std::string_view kDebInstallerFailed = "The update was not installed: the package installer failed";
std::optional<std::string> describe_deb_install(const platform::ProgramEnd& end);
// When pkexec itself cannot be started.
std::string deb_installer_missing(std::string_view reason);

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
  // Where the fresh directory is made: the temporary directory on Windows; on Linux a private
  // folder of the user's, since the package is read again later by a program running as root.
  std::filesystem::path temp_dir;
  std::optional<std::string> systemroot;
  // "linux": only a Debian package is installed; otherwise the Windows installer kinds.
  std::string os = "windows";
};

// Every step of the install that can fail: recognise, write or extract, find, plan. The files
// it writes stay where they are, also when a later step fails.
Result<InstallPlan> prepare_install(const UpdateRecord& record, std::span<const std::uint8_t> bytes,
                                    const InstallEnvironment& environment);

}  // namespace fenmar::update
