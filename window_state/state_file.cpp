/*
 * Turns window records into JSON text and back, and moves that text to and from disk. Text from a
 * string and text from a stream both end up in from_json, which hands each label's value to
 * parse_record, so the same checks apply to either. Errors are passed up as results, and a table
 * comes back only once every record has passed. For writing, the whole text is built in memory
 * before the file is replaced.
 */
#include "window_state/state_file.h"

#include <array>
#include <fstream>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/path_text.h"

namespace fenmar::window_state {
namespace {

using nlohmann::json;

// Gives nullopt for a number outside Int's range instead of letting the cast wrap it. Unsigned
// values are tested first because the library counts them as integers too: 2147483648 passes for
// width, but not for x.
template <class Int>
std::optional<Int> integer(const json& value) {
  // JSON integers only: 1.0 is a float and not a pixel count.
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(n);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    auto n = value.get<int64_t>();
    // Parsed numbers with a minus sign arrive here: for uint32_t the lower bound is 0, so a width
    // of -1 is refused.
    if (n >= static_cast<int64_t>(std::numeric_limits<Int>::min()) &&
        n <= static_cast<int64_t>(std::numeric_limits<Int>::max()))
      return static_cast<Int>(n);
  }
  return std::nullopt;
}

Result<WindowRecord> parse_record(std::string_view label, const json& value) {
  if (!value.is_object()) return fail(fmt::format("record `{}` is not an object", label));
  WindowRecord record;
  // The pointer leads into `value` and is good only while that document lives.
  auto field = [&](const char* key) -> Result<const json*> {
    auto it = value.find(key);
    if (it == value.end()) return fail(fmt::format("record `{}` lacks \"{}\"", label, key));
    return &*it;
  };
  auto read_int = [&]<class Int>(const char* key, Int& out) -> Result<void> {
    auto found = field(key);
    if (!found) return std::unexpected(found.error());
    auto number = integer<Int>(**found);
    if (!number) return fail(fmt::format("record `{}` has an invalid \"{}\"", label, key));
    out = *number;
    return {};
  };
  auto read_bool = [&](const char* key, bool& out) -> Result<void> {
    auto found = field(key);
    if (!found) return std::unexpected(found.error());
    if (!(*found)->is_boolean()) return fail(fmt::format("record `{}` has an invalid \"{}\"", label, key));
    out = (*found)->get<bool>();
    return {};
  };
  // All ten reads run, left to right, before the loop tests the first result. A record lacking
  // both "width" and "y" is therefore reported for "width".
  for (auto result : {read_int("width", record.width), read_int("height", record.height),
                      read_int("x", record.x), read_int("y", record.y), read_int("prev_x", record.prev_x),
                      read_int("prev_y", record.prev_y), read_bool("maximized", record.maximized),
                      read_bool("visible", record.visible), read_bool("decorated", record.decorated),
                      read_bool("fullscreen", record.fullscreen)}) {
    if (!result) return std::unexpected(result.error());
  }
  return record;
}

Result<StateTable> from_json(const json& document) {
  if (!document.is_object()) return fail("the window state is not a JSON object");
  StateTable table;
  for (const auto& [label, value] : document.items()) {
    auto record = parse_record(label, value);
    if (!record) return std::unexpected(record.error());
    table.emplace(label, *record);
  }
  return table;
}

}  // namespace

Result<StateTable> parse_state(std::string_view text) {
  json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return fail("the window state is not valid JSON");
  return from_json(document);
}

std::string serialize_state(const StateTable& table) {
  // Keeps keys in the order they are inserted; the plain json type would sort them and put
  // "decorated" first.
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const auto& [label, record] : table) {
    nlohmann::ordered_json entry;
    entry["width"] = record.width;
    entry["height"] = record.height;
    entry["x"] = record.x;
    entry["y"] = record.y;
    entry["prev_x"] = record.prev_x;
    entry["prev_y"] = record.prev_y;
    entry["maximized"] = record.maximized;
    entry["visible"] = record.visible;
    entry["decorated"] = record.decorated;
    entry["fullscreen"] = record.fullscreen;
    document[label] = std::move(entry);
  }
  // A label that is not UTF-8 cannot come from a window or the file; should one appear, its bad
  // bytes are replaced rather than the whole save failing.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<StateTable> read_state_file(const std::filesystem::path& path) {
  std::array<char, 8192> buffer;
  std::ifstream file;
  // Set before open, since a later call may have no effect. The array is declared ahead of the
  // stream so that it outlives it.
  file.rdbuf()->pubsetbuf(buffer.data(), buffer.size());
  file.open(path, std::ios::binary);
  if (!file) return fail(fmt::format("cannot open {}", platform::utf8_of(path)));
  json document;
  try {
    document = json::parse(file, nullptr, /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    // The stream library reports a failed read (a folder in the file's place, an I/O error) by
    // throwing from inside the parser.
    return fail(fmt::format("cannot read {}", platform::utf8_of(path)));
  }
  if (document.is_discarded()) {
    // A read that fails without throwing can also end in a discarded document, so the stream is
    // asked before the JSON is blamed.
    if (file.bad()) return fail(fmt::format("cannot read {}", platform::utf8_of(path)));
    return fail("the window state is not valid JSON");
  }
  return from_json(document);
}

Result<void> write_state_file(const std::filesystem::path& path, const StateTable& table) {
  std::error_code error;
  // A bare file name has no parent folder, and `error` then stays clear. It stays clear for an
  // existing folder too.
  if (!path.parent_path().empty()) std::filesystem::create_directories(path.parent_path(), error);
  if (error) return fail(fmt::format("cannot create {}: {}", platform::utf8_of(path.parent_path()), error.message()));
  return platform::write_file_atomically(path, serialize_state(table));
}

}  // namespace fenmar::window_state
