#pragma once
// The "single-instance" facility: one running instance per user session. Its setup step is the
// guard: a later launch hands its working directory and command line to the running instance
// and ends with status 0 before anything else of the program is set up; the running instance
// receives hand-offs on its main loop.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/facility.h"
#include "links/instance_guard.h"
#include "platform/instance.h"
#include "support/core/error.h"
#ifdef _WIN32
#include "links/windows_guard.h"
#include "platform/instance_window.h"
#endif

namespace fenmar::links {

inline constexpr std::string_view kSingleInstanceFacility = "single-instance";

// Runs on the main loop for each hand-off: the app, the arguments (program path first) and the
// sender's working directory.
using HandoffCallback = std::function<void(host::App& app, const std::vector<std::string>& args,
                                           const std::string& working_directory)>;

// The guard as a launch takes it before the rest of the program: the lock file and the hand-off
// socket on Linux, the mutex and the message window's lookup on Windows.
#ifdef _WIN32
using LaunchGuard = WindowsGuard;
#else
using LaunchGuard = InstanceGuard;
#endif

struct SingleInstanceOptions {
  // Offer each hand-off's arguments to the "deep-link" facility's command-line rule before the
  // callback runs.
  bool forward_deep_links = true;
  // How a second instance ends after its hand-off: the host's pre-exit clean-up, then status 0.
  // Tests replace it, since the real one never returns.
  std::function<void(host::App&)> end_second_instance;
#ifndef _WIN32
  // Where the lock and the socket live (the user's runtime directory unless a test says else).
  std::function<Result<std::filesystem::path>()> runtime_dir;
  // How long a second instance waits for the running one to take its hand-off.
  std::chrono::milliseconds handoff_timeout = kHandoffTimeout;
  platform::HandoffServerOptions server;
#endif
  // The guard as the program's front (Linux) or entry point (Windows) already took it, before
  // the rest of the program was set up; the setup step then uses it instead of taking the guard
  // again.
  std::shared_ptr<LaunchGuard> prepared;
};

// A hand-off received before `main` existed, waiting to be handled.
struct HeldHandoff {
  std::vector<std::string> args;
  std::string working_directory;
  // Linux: the sender waits for it. Windows: null, the sender's message was answered already.
  std::shared_ptr<platform::HandoffReply> reply;
};

// What the guard found, kept as application state by a first instance until the exit event.
struct SingleInstanceState {
  enum class Role { First, Independent };
  Role role = Role::Independent;
#ifdef _WIN32
  std::optional<platform::InstanceMutex> mutex;            // owned
  std::unique_ptr<platform::HandoffWindow> window;  // null when it could not be created
#else
  std::optional<platform::InstanceLock> lock;
  std::unique_ptr<platform::HandoffServer> server;  // null when the socket could not be set up
#endif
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
