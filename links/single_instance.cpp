#include "links/single_instance.h"

#include <system_error>

#include "links/deep_link.h"
#include "links/handoff_payload.h"
#include "links/router.h"
#include "platform/folders.h"
#include "support/log/log.h"

namespace fenmar::links {
namespace {

// The sender's working directory as raw bytes; empty when it cannot be read. (Bytes that are
// not UTF-8 are dropped by the payload builder.)
std::string working_directory() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : path.native();
}

// A later launch: hand over and end. The result of the send is not looked at beyond the log:
// whether the running instance took the message or not, this launch is done.
void hand_off(host::App& app, platform::HandoffClient client, const SingleInstanceOptions& options) {
  const auto payload = build_handoff_payload(working_directory(), app.args());
  if (auto sent = client.send(kHandoffKind, payload, options.handoff_timeout); !sent) {
    log::warn(kLogTarget, "hand-off to the running instance failed: {}", sent.error().message);
  }
  if (options.end_second_instance) {
    options.end_second_instance(app);
  } else {
    app.cleanup_before_exit();
    app.end_process(0);
  }
}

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
  auto dir = options.runtime_dir ? options.runtime_dir() : platform::runtime_dir();
  if (!dir) {
    // Without a place for the lock there is no guard: run as an independent instance.
    log::warn(kLogTarget, "single instance guard unavailable: {}", dir.error().message);
    return {};
  }
  const auto paths = instance_paths(*dir, app.config().identifier);
  auto lock = platform::InstanceLock::open(paths.lock);
  auto locked = lock ? lock->try_lock() : Result<bool>(std::unexpected(lock.error()));
  if (!locked) {
    log::warn(kLogTarget, "single instance guard unavailable: {}", locked.error().message);
    return {};
  }

  if (!*locked) {
    auto client = platform::HandoffClient::connect(paths.socket, options.handoff_timeout);
    if (client) {
      hand_off(app, std::move(*client), options);
      return {};
    }
    // The lock is held but nobody answers (the running instance is between taking its lock and
    // opening its socket, or has no socket): start as an independent instance, with no guard
    // state, that receives no hand-off.
    return {};
  }

  auto state = std::make_shared<SingleInstanceState>();
  state->role = SingleInstanceState::Role::First;
  state->lock = std::move(*lock);
  auto server = platform::HandoffServer::listen(paths.socket, receiver(app.weak_from_this(), composed),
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

InstancePaths instance_paths(const std::filesystem::path& runtime_dir, std::string_view identifier) {
  const std::string id(identifier);
  return {runtime_dir / (id + "-sim.lock"), runtime_dir / (id + "-sic.sock")};
}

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
