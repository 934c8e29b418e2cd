// The single-instance guard on Linux: the instance lock and the hand-off socket, served by a
// thread of its own that posts each message to the main loop.
#include <utility>

#include "links/handoff_payload.h"
#include "links/single_instance_guard.h"
#include "platform/folders.h"
#include "support/log/log.h"

namespace fenmar::links::detail {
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

}  // namespace

Result<void> take_guard(host::App& app, const std::shared_ptr<const HandoffCallback>& composed,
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
      end_second_instance(app, options);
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

void acknowledge(HeldHandoff& handoff) {
  if (handoff.reply) handoff.reply->acknowledge();
}

void release_guard(host::App& app) {
  const auto state = app.state<SingleInstanceState>();
  if (!state) return;
  // Socket first (stop, close, unlink), while the lock still keeps others from binding it.
  if (state->server) state->server->stop();
  if (state->lock) state->lock->release();
}

}  // namespace fenmar::links::detail
