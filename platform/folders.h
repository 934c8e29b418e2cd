#pragma once
// Per-user folders, resolved from the environment as the desktop conventions say (Linux) or
// from the shell's known folders (Windows, named in brackets).
#include <filesystem>

#include "support/core/error.h"

namespace fenmar::platform {

// $HOME, else the user database's home folder [the user's profile folder].
Result<std::filesystem::path> home_dir();
// $XDG_CONFIG_HOME, else ~/.config: settings that roam with the user (window state) [roaming
// application data].
Result<std::filesystem::path> config_dir();
// $XDG_DATA_HOME, else ~/.local/share: the web view profile [local application data].
Result<std::filesystem::path> data_dir();
// $XDG_CACHE_HOME, else ~/.cache: files that may be lost [local application data].
Result<std::filesystem::path> cache_dir();
// $XDG_RUNTIME_DIR, else a 0700 folder of this user's under the temp dir: locks and sockets.
Result<std::filesystem::path> runtime_dir();
// The folder at `path` as a folder of this user's alone: created (mode 0700) when missing, its
// parents as needed; refused when it is not a real directory of this user's or others may
// enter it.
Result<std::filesystem::path> private_dir(const std::filesystem::path& path);
// $TMPDIR, else /tmp.
std::filesystem::path temp_dir();

}  // namespace fenmar::platform
