#pragma once
// The "single-instance" facility: one running instance per user session. Its setup step is the
// guard: a later launch hands its working directory and command line to the running instance
// and ends with status 0 before anything else of the program is set up; the running instance
// receives hand-offs on its main loop.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/facility.h"
#include "links/instance_guard.h"
#include "platform/instance_guard.h"
#include "support/core/error.h"

namespace fenmar::links {

inline constexpr std::string_view kSingleInstanceFacility = "single-instance";

// Runs on the main loop for each hand-off: the app, the arguments (program path first) and the
// sender's working directory.
using HandoffCallback = std::function<void(host::App& app, const std::vector<std::string>& args,
                                           const std::string& working_directory)>;

// The guard as a launch takes it before the rest of the program.
using LaunchGuard = platform::InstanceGuard;

struct SingleInstanceOptions {
  // Offer each hand-off's arguments to the "deep-link" facility's command-line rule before the
  // callback runs.
  bool forward_deep_links = true;
  // How a second instance ends after its hand-off: the host's pre-exit clean-up, then status 0.
  // Tests replace it, since the real one never returns.
  std::function<void(host::App&)> end_second_instance;
  // Where the instance objects live and how long a later launch waits (tests change them).
  platform::InstanceGuardOptions guard;
  // The guard as the program's front (Linux) or entry point (Windows) already took it, before
  // the rest of the program was set up; the setup step then uses it instead of taking the guard
  // again.
  std::shared_ptr<LaunchGuard> prepared;
};

// A hand-off received before `main` existed, waiting to be handled.
struct HeldHandoff {
  std::vector<std::string> args;
  std::string working_directory;
  // Lets the sender go once handled (Linux: it waits for that; Windows: its message was
  // answered when it arrived).
  platform::HandoffDone done;
};

// What the guard found, kept as application state by a first instance until the exit event.
struct SingleInstanceState {
  enum class Role { First, Independent };
  Role role = Role::Independent;
  // The instance objects, receiving hand-offs.
  std::unique_ptr<platform::InstanceHold> hold;
  // Touched on the main loop only. Until open_start_links() runs, hand-offs are held here in
  // the order they arrived.
  bool serving = false;
  std::vector<HeldHandoff> held;
};

host::Facility single_instance_facility(HandoffCallback callback, SingleInstanceOptions options = {});

// Once `main` exists (the program's setup hook): routes the link this launch was started with
// (the deep-link facility's current link, as the hand-off scan would route it), then handles
// the hand-offs that arrived meanwhile, in order; from then on hand-offs are handled as they
// come. Safe to call without either facility; the setup hook calls it once.
void open_start_links(host::App& app);

// The callback that runs for each hand-off: the deep-link facility's command-line rule (when
// forwarding is on), then the program's callback.
HandoffCallback compose_handoff_callback(HandoffCallback program, bool forward_deep_links);

}  // namespace fenmar::links
