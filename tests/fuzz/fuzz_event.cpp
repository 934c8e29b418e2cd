// Event names and targets as pages send them to listen, unlisten, emit and emit_to. The input is
// JSON: an array [event, listener target, emitted target] or any single value, read both as a
// name and as a target; the raw bytes are also taken as a name.
//  - An accepted name keeps the page scripts it is written into intact: it stays inside its
//    single quotes. A refused string name is refused with the exact text.
//  - An accepted target writes to JSON that reads back as the same target.
//  - Whether an emission reaches a listener does not depend on which side is which, an
//    emission to everyone reaches every listener, and the registry finds exactly the matching
//    listeners and forgets one that is removed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/core/event.h"
#include "host/core/page_script.h"

namespace {

using namespace fenmar::host::core;
using fenmar::host::EventTarget;
using fenmar::host::target_matches;

// The name written into a script is safe when the script's only single quotes are the two
// around it.
void check_script_name(std::string_view name) {
  const std::string script = unlisten_script(name, 7);
  std::size_t quotes = 0;
  for (char c : script) quotes += c == '\'';
  if (quotes != 2 || script.find('\'' + std::string(name) + '\'') == std::string::npos) std::abort();
  if (script.find_first_of("\n\r\\") != std::string::npos) std::abort();
}

std::optional<std::string> name_of(const nlohmann::json& value) {
  auto name = read_event_name(value);
  if (!name) {
    if (name.error().message.empty()) std::abort();
    if (value.is_string() &&
        name.error().message != "only alphanumeric, '-', '/', ':', '_' permitted for event names: " +
                                    value.get<std::string>())
      std::abort();
    return std::nullopt;
  }
  if (!valid_event_name(*name) || !value.is_string() || value.get<std::string>() != *name) std::abort();
  check_script_name(*name);
  return *name;
}

std::optional<EventTarget> target_of(const nlohmann::json& value) {
  auto target = read_event_target(value);
  if (!target) {
    if (target.error().message.empty()) std::abort();
    return std::nullopt;
  }
  const std::string written = script_json(to_json(*target));
  auto again = read_event_target(nlohmann::json::parse(written));
  if (!again || *again != *target) std::abort();
  if (!target_matches(*target, *target)) std::abort();
  if (!target_matches(EventTarget{}, *target) || !target_matches(*target, EventTarget{})) std::abort();
  return *target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (valid_event_name(text)) check_script_name(text);

  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  if (!value.is_array()) {
    (void)name_of(value);
    (void)target_of(value);
    return 0;
  }
  auto at = [&value](std::size_t i) { return i < value.size() ? value[i] : nlohmann::json(); };
  auto name = name_of(at(0));
  auto listener = target_of(at(1));
  auto emitted = target_of(at(2));
  if (!listener || !emitted) return 0;
  const bool matches = target_matches(*listener, *emitted);
  if (matches != target_matches(*emitted, *listener)) std::abort();
  if (!name) return 0;

  EventRegistry registry;
  const uint32_t id = registry.add({*name, *listener, "page", 1});
  const uint32_t other = registry.add({*name + "-other", *listener, "page", 2});
  auto found = registry.matching(*name, *emitted);
  const bool listed = found.contains("page") && found["page"] == std::vector<uint32_t>{id};
  if (listed != matches || (!matches && !found.empty())) std::abort();
  (void)listen_script(*name, id, *listener, 1);
  if (!registry.remove(*name, id) || registry.remove(*name, id)) std::abort();
  if (!registry.matching(*name, *emitted).empty() || !registry.remove(*name + "-other", other)) std::abort();
  return 0;
}
