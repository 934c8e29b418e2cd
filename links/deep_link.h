#pragma once
// The "deep-link" facility: it knows which schemes are the program's own, accepts a sole link
// from a command line (the program's own at start-up, a later launch's at each hand-off), keeps
// it as the current deep link and announces it with the "deep-link://new-url" event.
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/app.h"
#include "host/facility.h"
#include "support/core/error.h"

namespace fenmar::links {

inline constexpr std::string_view kDeepLinkFacility = "deep-link";
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The facility's state, owned by the app; the current deep link sits behind its mutex because
// page commands read it from worker threads.
class DeepLinkState {
 public:
  explicit DeepLinkState(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  // The command-line rule: exactly two arguments (the program path and one more), the second an
  // absolute URL whose (lower-cased) scheme is one of ours. On acceptance the current deep link
  // becomes that one URL and its normalised text is returned.
  std::optional<std::string> accept(std::span<const std::string> args);

  // The current deep link, or nullopt before any link was accepted.
  std::optional<std::vector<std::string>> current() const;
  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  const std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

// The desktop scheme list of the facility's settings ({"desktop": {"schemes": [...]}}); no
// settings or no desktop entry means no schemes.
Result<std::vector<std::string>> desktop_schemes(const std::optional<nlohmann::json>& settings);

// Applies the command-line rule through the app's deep-link state and, on acceptance, emits the
// new-URL event with a one-element array. Returns whether the link was accepted; false also
// when the facility is not part of the app.
bool accept_command_line(host::App& app, std::span<const std::string> args);

// Setup: reads the scheme list and applies the rule to the process's own command line (the
// link is stored, not followed: nothing listens yet). Command: `get_current`.
host::Facility deep_link_facility();

// The program's listener of the new-URL event: routes the first URL of each event to `main`.
// It holds the app only weakly, so the app's listener list does not keep the app alive.
void register_new_url_listener(const std::shared_ptr<host::App>& app);
// What the listener does with one event payload.
void handle_new_url(host::App& app, const host::PageJson& payload);

}  // namespace fenmar::links
