#pragma once
// The window state file: a JSON object of records keyed by window label.
#include <filesystem>
#include <string>
#include <string_view>

#include "support/core/error.h"
#include "window_state/state.h"

namespace fenmar::window_state {

inline constexpr std::string_view kDefaultFileName = ".window-state.json";

// All or nothing: every record must carry the ten keys with values of the right type and range
// (unknown keys are ignored), else the whole text is refused.
Result<StateTable> parse_state(std::string_view text);

// Two-space indentation, one key per line, record keys in their fixed order, labels in table
// order, no newline at the end.
std::string serialize_state(const StateTable& table);

// Reads and parses the file through an 8 KiB buffer.
Result<StateTable> read_state_file(const std::filesystem::path& path);

// Creates the folder (with its parents) and replaces the file's content atomically: a crash or
// a full disk leaves the previous file in place rather than a truncated one.
Result<void> write_state_file(const std::filesystem::path& path, const StateTable& table);

}  // namespace fenmar::window_state
