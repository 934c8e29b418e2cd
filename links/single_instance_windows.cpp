// The single-instance guard on Windows: the instance mutex and the message window. The window
// belongs to the main thread, so its hand-offs arrive while the main loop dispatches messages
// and are handled right there, before the sender's message is answered.
#include <utility>

#include "links/handoff_payload.h"
#include "links/single_instance_guard.h"
#include "platform/command_line.h"
#include "support/log/log.h"

namespace fenmar::links::detail {
namespace {

// An independent instance keeps the mutex handle it opened until the process ends, so the
// instance that created it is not the only holder while both run.
struct OpenedInstanceMutex {
  platform::InstanceMutex mutex;
};

}  // namespace

Result<void> take_guard(host::App& app, const std::shared_ptr<const HandoffCallback>& composed,
                        const SingleInstanceOptions& options) {
  WindowsGuard taken;
  if (options.prepared) {
    taken = std::exchange(*options.prepared, WindowsGuard{});
  } else {
    taken = take_windows_guard(app.config().identifier, platform::working_directory_text().value_or(std::string()),
                               app.args());
  }
  switch (taken.role) {
    case WindowsGuard::Role::HandedOff:
      end_second_instance(app, options);
      return {};
    case WindowsGuard::Role::Independent:
      // No guard state: this instance receives no hand-off.
      if (taken.mutex) app.manage(std::make_shared<OpenedInstanceMutex>(OpenedInstanceMutex{std::move(*taken.mutex)}));
      return {};
    case WindowsGuard::Role::First:
      if (!taken.mutex) return {};
      break;
  }

  auto state = std::make_shared<SingleInstanceState>();
  state->role = SingleInstanceState::Role::First;
  state->mutex = std::move(taken.mutex);
  app.manage(std::make_shared<ComposedCallback>(ComposedCallback{composed}));
  app.manage(state);
  // The receiver holds the app weakly: the window it serves is part of the app's state.
  auto window = open_handoff_window(
      taken.names, [weak = app.weak_from_this(), composed](Handoff handoff) {
        const auto app = weak.lock();
        if (!app) return;
        if (const auto held = app->state<SingleInstanceState>(); held && !held->serving) {
          held->held.push_back({std::move(handoff.args), std::move(handoff.working_directory), nullptr});
          return;
        }
        (*composed)(*app, handoff.args, handoff.working_directory);
      });
  if (window) {
    state->window = std::move(*window);
  } else {
    // An instance without a message window still runs; it just receives no hand-off.
    log::warn(kLogTarget, "hand-off window unavailable: {}", window.error().message);
  }
  return {};
}

void acknowledge(HeldHandoff&) {}

void release_guard(host::App& app) {
  const auto state = app.state<SingleInstanceState>();
  if (!state) return;
  if (state->mutex) state->mutex->release();
  state->window.reset();
}

}  // namespace fenmar::links::detail
