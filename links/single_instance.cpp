#include "links/single_instance.h"

#include <utility>

#include "links/deep_link.h"
#include "links/handoff_payload.h"
#include "links/router.h"
#include "platform/folders.h"
#include "support/log/log.h"

namespace fenmar::links {
namespace {

// Receives on the server's thread, handles on the main loop, then lets the sender go.
platform::HandoffHandler receiver(std::weak_ptr<host::App> weak, HandoffCallback composed) {
  auto shared = std::make_shared<const HandoffCallback>(std::move(composed));
  return [weak = std::move(weak), shared](platform::HandoffMessage message,
                                          std::shared_ptr<platform::HandoffReply> reply) {
    const auto app = weak.lock();
    if (!app) return;  // the reply closes: the sender stops waiting
    app->post([weak, shared, message = std::move(message), reply = std::move(reply)] {
      if (const auto app = weak.lock()) {
        if (auto handoff = decode_handoff(message.kind, message.declared_length, message.bytes)) {
          (*shared)(*app, handoff->args, handoff->working_directory);
        }
      }
      reply->acknowledge();
    });
  };
}

Result<void> guard(host::App& app, const HandoffCallback& composed, const SingleInstanceOptions& options) {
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
  auto server = platform::HandoffServer::listen(taken.paths->socket, receiver(app.weak_from_this(), composed),
                                                options.server);
  if (server) {
    state->server = std::move(*server);
  } else {
    // An instance without a socket still runs; it just receives no hand-off.
    log::warn(kLogTarget, "hand-off socket unavailable: {}", server.error().message);
  }
  app.manage(std::move(state));
  return {};
}

}  // namespace

HandoffCallback compose_handoff_callback(HandoffCallback program, bool forward_deep_links) {
  return [program = std::move(program), forward_deep_links](
             host::App& app, const std::vector<std::string>& args, const std::string& cwd) {
    if (forward_deep_links) accept_command_line(app, args);
    if (program) program(app, args, cwd);
  };
}

host::Facility single_instance_facility(HandoffCallback callback, SingleInstanceOptions options) {
  host::Facility facility;
  facility.name = std::string(kSingleInstanceFacility);
  auto composed = compose_handoff_callback(std::move(callback), options.forward_deep_links);
  facility.setup = [composed = std::move(composed), options = std::move(options)](host::App& app) {
    return guard(app, composed, options);
  };
  facility.on_exit = [](host::App& app) {
    const auto state = app.state<SingleInstanceState>();
    if (!state) return;
    // Socket first (stop, close, unlink), while the lock still keeps others from binding it.
    if (state->server) state->server->stop();
    if (state->lock) state->lock->release();
  };
  return facility;
}

}  // namespace fenmar::links
