#include "links/single_instance.h"

#include <utility>

#include "links/deep_link.h"
#include "links/handoff_payload.h"
#include "links/router.h"
#include "platform/folders.h"
#include "support/log/log.h"

namespace fenmar::links {
namespace {

// Receives on the server's thread, handles on the main loop (or holds the hand-off there until
// `main` exists), then lets the sender go.
platform::HandoffHandler receiver(std::weak_ptr<host::App> weak, std::shared_ptr<const HandoffCallback> composed) {
  return [weak = std::move(weak), composed](platform::HandoffMessage message,
                                            std::shared_ptr<platform::HandoffReply> reply) {
    const auto app = weak.lock();
    if (!app) return;  // the reply closes: the sender stops waiting
    app->post([weak, composed, message = std::move(message), reply = std::move(reply)] {
      const auto app = weak.lock();
      auto handoff = app ? decode_handoff(message.kind, message.declared_length, message.bytes) : std::nullopt;
      if (!handoff) {
        reply->acknowledge();
        return;
      }
      if (const auto state = app->state<SingleInstanceState>(); state && !state->serving) {
        state->held.push_back({std::move(handoff->args), std::move(handoff->working_directory), reply});
        return;
      }
      (*composed)(*app, handoff->args, handoff->working_directory);
      reply->acknowledge();
    });
  };
}

// The composed callback of the app's single-instance facility, for handling held hand-offs.
struct ComposedCallback {
  std::shared_ptr<const HandoffCallback> callback;
};

Result<void> guard(host::App& app, const std::shared_ptr<const HandoffCallback>& composed,
                   const SingleInstanceOptions& options) {
  InstanceGuard taken;
  if (options.prepared) {
    taken = std::exchange(*options.prepared, InstanceGuard{});
  } else {
    auto dir = options.runtime_dir ? options.runtime_dir() : platform::runtime_dir();
    taken = take_instance_guard(dir, app.config().identifier, app.args(), options.handoff_timeout);
  }
  switch (taken.role) {
    case InstanceGuard::Role::HandedOff:
      if (options.end_second_instance) {
        options.end_second_instance(app);
      } else {
        app.cleanup_before_exit();
        app.end_process(0);
      }
      return {};
    case InstanceGuard::Role::Independent:
      // No guard state: this instance receives no hand-off.
      return {};
    case InstanceGuard::Role::First:
      if (!taken.paths) return {};
      break;
  }

  auto state = std::make_shared<SingleInstanceState>();
  state->role = SingleInstanceState::Role::First;
  state->lock = std::move(taken.lock);
  auto listener = taken.listener ? Result<platform::HandoffListener>(std::move(*taken.listener))
                                 : platform::HandoffListener::listen(taken.paths->socket);
  auto server = listener ? platform::HandoffServer::start(std::move(*listener), receiver(app.weak_from_this(), composed),
                                                          options.server)
                         : Result<std::unique_ptr<platform::HandoffServer>>(std::unexpected(listener.error()));
  if (server) {
    state->server = std::move(*server);
  } else {
    // An instance without a socket still runs; it just receives no hand-off.
    log::warn(kLogTarget, "hand-off socket unavailable: {}", server.error().message);
  }
  app.manage(std::make_shared<ComposedCallback>(ComposedCallback{composed}));
  app.manage(std::move(state));
  return {};
}

void release_guard(host::App& app) {
  const auto state = app.state<SingleInstanceState>();
  if (!state) return;
  // Socket first (stop, close, unlink), while the lock still keeps others from binding it.
  if (state->server) state->server->stop();
  if (state->lock) state->lock->release();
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
    handoff.reply->acknowledge();
  }
}

host::Facility single_instance_facility(HandoffCallback callback, SingleInstanceOptions options) {
  host::Facility facility;
  facility.name = std::string(kSingleInstanceFacility);
  auto composed = std::make_shared<const HandoffCallback>(
      compose_handoff_callback(std::move(callback), options.forward_deep_links));
  facility.setup = [composed = std::move(composed), options = std::move(options)](host::App& app) {
    return guard(app, composed, options);
  };
  facility.on_exit = release_guard;
  // An end that bypasses the exit event lets go too: the program an update starts once this
  // process is gone must find the lock free, and the process's own end may release it only
  // after whatever told that program to start.
  facility.on_process_end = release_guard;
  return facility;
}

}  // namespace fenmar::links
