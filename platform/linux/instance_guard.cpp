// The instance guard on Linux: the instance lock and the hand-off socket, served by a thread of
// its own that posts each message to the main loop.
#include "platform/instance_guard.h"

#include <utility>

#include "platform/folders.h"
#include "platform/instance.h"
#include "support/log/log.h"

namespace fenmar::platform {
namespace {

constexpr std::string_view kLogTarget = "fenmar_desktop_lib";

}  // namespace

InstancePaths instance_paths(const std::filesystem::path& folder, std::string_view identifier) {
  const std::string id(identifier);
  return {folder / (id + "-sim.lock"), folder / (id + "-sic.sock")};
}

LockedInstance::LockedInstance(InstanceLock lock, std::optional<HandoffListener> listener, InstancePaths paths)
    : lock_(std::move(lock)), listener_(std::move(listener)), paths_(std::move(paths)) {}

LockedInstance::~LockedInstance() { release(); }

void LockedInstance::serve(MainLoopPost post, HandoffReceiver receive) {
  if (!listener_ || !listener_->listening()) return;
  auto server = HandoffServer::start(
      std::move(*listener_),
      [post = std::move(post), receive = std::move(receive)](HandoffMessage message,
                                                             std::shared_ptr<HandoffReply> reply) {
        // Dropped with the reply when the loop is gone: the sender sees no answer.
        post([receive, message = std::move(message), reply = std::move(reply)]() mutable {
          receive(std::move(message), [reply] { reply->acknowledge(); });
        });
      });
  listener_.reset();
  if (server) {
    server_ = std::move(*server);
  } else {
    // An instance without a socket still runs; it just receives no hand-off.
    log::warn(kLogTarget, "hand-off socket unavailable: {}", server.error().message);
  }
}

void LockedInstance::release() {
  if (server_) server_->stop();
  if (listener_) listener_->close();
  lock_.release();
}

InstanceGuard take_instance_guard(std::string_view identifier, uint64_t kind, std::span<const uint8_t> payload,
                                  const InstanceGuardOptions& options) {
  const auto folder = options.folder ? options.folder() : runtime_dir();
  if (!folder) {
    log::warn(kLogTarget, "single instance guard unavailable: {}", folder.error().message);
    return {};
  }
  auto paths = instance_paths(*folder, identifier);
  auto lock = InstanceLock::open(paths.lock);
  auto locked = lock ? lock->try_lock() : Result<bool>(std::unexpected(lock.error()));
  if (!locked) {
    log::warn(kLogTarget, "single instance guard unavailable: {}", locked.error().message);
    return {};
  }
  if (*locked) {
    // Listening from right away: a later launch that comes while this instance is still
    // starting waits in the socket's backlog instead of starting another instance.
    std::optional<HandoffListener> listening;
    if (auto listener = HandoffListener::listen(paths.socket)) {
      listening = std::move(*listener);
    } else {
      log::warn(kLogTarget, "hand-off socket unavailable: {}", listener.error().message);
    }
    return {InstanceGuard::Role::First,
            std::make_unique<LockedInstance>(std::move(*lock), std::move(listening), std::move(paths))};
  }

  auto client = HandoffClient::connect(paths.socket, options.handoff_timeout);
  if (!client) {
    // The lock is held but nobody answers (the running instance is between taking its lock and
    // opening its socket, or has no socket): run as an independent instance.
    return {};
  }
  // Whether or not the running instance takes the message, this launch is done.
  if (auto sent = client->send(kind, payload, options.handoff_timeout); !sent)
    log::warn(kLogTarget, "hand-off to the running instance failed: {}", sent.error().message);
  return {InstanceGuard::Role::HandedOff, nullptr};
}

HandedInstance hand_over_instance(InstanceHold& hold) {
  HandedInstance handed;
  auto* locked = dynamic_cast<LockedInstance*>(&hold);
  if (!locked) return handed;
  handed.lock_fd = locked->lock().hand_over();
  if (handed.lock_fd >= 0 && locked->listener()) handed.listener = locked->listener()->hand_over();
  return handed;
}

Result<InstanceGuard> adopt_instance_guard(int lock_fd, NativeHandle listener,
                                           const Result<std::filesystem::path>& folder, std::string_view identifier) {
  if (!folder) {
    (void)InstanceLock::adopt(lock_fd, {});       // closes it
    (void)HandoffListener::adopt(listener, {});  // closes it
    return std::unexpected(folder.error());
  }
  auto paths = instance_paths(*folder, identifier);
  auto lock = InstanceLock::adopt(lock_fd, paths.lock);
  if (!lock) {
    (void)HandoffListener::adopt(listener, {});
    return std::unexpected(lock.error());
  }
  std::optional<HandoffListener> listening;
  if (listener != kNoNativeHandle) {
    if (auto adopted = HandoffListener::adopt(listener, paths.socket)) {
      listening = std::move(*adopted);
    } else {
      log::warn(kLogTarget, "hand-off socket not taken over: {}", adopted.error().message);
    }
  }
  return InstanceGuard{InstanceGuard::Role::First,
                       std::make_unique<LockedInstance>(std::move(*lock), std::move(listening), std::move(paths))};
}

}  // namespace fenmar::platform
