#include "links/single_instance.h"

#include <utility>

#include "links/deep_link.h"
#include "links/handoff_payload.h"
#include "links/router.h"

namespace fenmar::links {
namespace {

// The composed callback of the app's single-instance facility, kept as application state for
// handling held hand-offs.
struct ComposedCallback {
  std::shared_ptr<const HandoffCallback> callback;
};

// An independent instance keeps what its guard opened until the process ends.
struct IndependentHold {
  std::unique_ptr<platform::InstanceHold> hold;
};

void end_second_instance(host::App& app, const SingleInstanceOptions& options) {
  if (options.end_second_instance) {
    options.end_second_instance(app);
    return;
  }
  app.cleanup_before_exit();
  app.end_process(0);
}

// Each message on the main loop: handled, or held there until `main` exists; the sender is let
// go once it is handled (a message that is no hand-off at once).
platform::HandoffReceiver receiver(std::weak_ptr<host::App> weak, std::shared_ptr<const HandoffCallback> composed) {
  return [weak = std::move(weak), composed](platform::HandoffMessage message, platform::HandoffDone done) {
    const auto app = weak.lock();
    auto handoff = app ? decode_handoff(message.kind, message.declared_length, message.bytes) : std::nullopt;
    if (!handoff) {
      done();
      return;
    }
    if (const auto state = app->state<SingleInstanceState>(); state && !state->serving) {
      state->held.push_back({std::move(handoff->args), std::move(handoff->working_directory), std::move(done)});
      return;
    }
    (*composed)(*app, handoff->args, handoff->working_directory);
    done();
  };
}

// The setup step: takes (or adopts) the guard; a second instance ends here, a first one keeps
// its objects as SingleInstanceState and receives hand-offs from now on.
Result<void> take_guard(host::App& app, const std::shared_ptr<const HandoffCallback>& composed,
                        const SingleInstanceOptions& options) {
  LaunchGuard taken = options.prepared ? std::exchange(*options.prepared, LaunchGuard{})
                                       : take_instance_guard(app.config().identifier, app.args(), options.guard);
  switch (taken.role) {
    case LaunchGuard::Role::HandedOff:
      end_second_instance(app, options);
      return {};
    case LaunchGuard::Role::Independent:
      // No guard state: this instance receives no hand-off.
      if (taken.hold) app.manage(std::make_shared<IndependentHold>(IndependentHold{std::move(taken.hold)}));
      return {};
    case LaunchGuard::Role::First:
      if (!taken.hold) return {};
      break;
  }
  auto state = std::make_shared<SingleInstanceState>();
  state->role = SingleInstanceState::Role::First;
  state->hold = std::move(taken.hold);
  app.manage(std::make_shared<ComposedCallback>(ComposedCallback{composed}));
  app.manage(state);
  // The receiver holds the app weakly: the objects it serves are part of the app's state.
  state->hold->serve(
      [weak = app.weak_from_this()](std::function<void()> task) {
        if (const auto alive = weak.lock()) alive->post(std::move(task));
      },
      receiver(app.weak_from_this(), composed));
  return {};
}

// The exit step: lets go of the guard's objects, when a first instance holds them.
void release_guard(host::App& app) {
  const auto state = app.state<SingleInstanceState>();
  if (state && state->hold) state->hold->release();
}

}  // namespace

HandoffCallback compose_handoff_callback(HandoffCallback program, bool forward_deep_links) {
  return [program = std::move(program), forward_deep_links](
             host::App& app, const std::vector<std::string>& args, const std::string& cwd) {
    if (forward_deep_links) accept_command_line(app, args);
    if (program) program(app, args, cwd);
  };
}

void open_start_links(host::App& app) {
  const auto state = app.state<SingleInstanceState>();
  if (state && state->serving) return;
  if (const auto deep_link = app.state<DeepLinkState>()) {
    const auto main = app.window("main");
    const auto current = deep_link->current();
    if (main && current && !current->empty()) route_deep_link(*main, current->front(), app.config().app_origin);
  }
  if (!state) return;
  state->serving = true;
  const auto composed = app.state<ComposedCallback>();
  // Handling may post more work, never hold more: the list is taken first.
  auto held = std::exchange(state->held, {});
  for (auto& handoff : held) {
    if (composed && *composed->callback) (*composed->callback)(app, handoff.args, handoff.working_directory);
    if (handoff.done) handoff.done();
  }
}

host::Facility single_instance_facility(HandoffCallback callback, SingleInstanceOptions options) {
  host::Facility facility;
  facility.name = std::string(kSingleInstanceFacility);
  auto composed = std::make_shared<const HandoffCallback>(
      compose_handoff_callback(std::move(callback), options.forward_deep_links));
  facility.setup = [composed = std::move(composed), options = std::move(options)](host::App& app) {
    return take_guard(app, composed, options);
  };
  facility.on_exit = release_guard;
  // An end that bypasses the exit event lets go too: the program an update starts once this
  // process is gone must find the instance free, and the process's own end may release it only
  // after whatever told that program to start.
  facility.on_process_end = release_guard;
  return facility;
}

}  // namespace fenmar::links
