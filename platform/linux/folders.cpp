// Per-user folders after the XDG base directory conventions.
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace fenmar::platform {
namespace fs = std::filesystem;

namespace {

// An XDG variable counts only when it holds an absolute path; relative values are to be ignored.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

}  // namespace

Result<fs::path> home_dir() {
  if (auto home = absolute_env("HOME")) return *home;
  // No usable HOME (a service or a stripped environment): ask the user database.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return fail("the home folder of the current user is unknown");
}

namespace {

Result<fs::path> xdg_dir(const char* variable, const char* fallback_below_home) {
  if (auto dir = absolute_env(variable)) return *dir;
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / fallback_below_home;
}

// The fallback runtime folder is shared with every other user of the temp dir, so it must be
// ours, a real directory (not a symlink planted by someone else) and closed to everyone else.
Result<fs::path> private_temp_dir() {
  return private_dir(temp_dir() / ("fenmar-runtime-" + std::to_string(getuid())));
}

}  // namespace

Result<fs::path> config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Result<fs::path> data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

Result<fs::path> cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

Result<fs::path> private_dir(const fs::path& dir) {
  const uid_t uid = getuid();
  int made = mkdir(dir.c_str(), 0700);
  if (made != 0 && errno == ENOENT) {
    std::error_code error;
    fs::create_directories(dir.parent_path(), error);
    if (error) return fail("cannot create " + dir.string() + ": " + error.message());
    made = mkdir(dir.c_str(), 0700);
  }
  if (made != 0 && errno != EEXIST) return fail("cannot create " + dir.string() + ": " + std::strerror(errno));
  struct stat info{};
  if (lstat(dir.c_str(), &info) != 0)
    return fail("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return fail(dir.string() + " is not a directory");
  if (info.st_uid != uid) return fail(dir.string() + " belongs to another user");
  if ((info.st_mode & 077) != 0)
    return fail(dir.string() + " is open to other users");
  return dir;
}

Result<fs::path> runtime_dir() {
  if (auto dir = absolute_env("XDG_RUNTIME_DIR")) return *dir;
  return private_temp_dir();
}

fs::path temp_dir() {
  if (auto dir = absolute_env("TMPDIR")) return *dir;
  return fs::path("/tmp");
}

}  // namespace fenmar::platform
