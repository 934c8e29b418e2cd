#include "links/instance_guard.h"

#include <system_error>

#include "links/handoff_payload.h"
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

}  // namespace

InstancePaths instance_paths(const std::filesystem::path& runtime_dir, std::string_view identifier) {
  const std::string id(identifier);
  return {runtime_dir / (id + "-sim.lock"), runtime_dir / (id + "-sic.sock")};
}

InstanceGuard take_instance_guard(const Result<std::filesystem::path>& runtime_dir, std::string_view identifier,
                                  const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  if (!runtime_dir) {
    log::warn(kLogTarget, "single instance guard unavailable: {}", runtime_dir.error().message);
    return {};
  }
  const auto paths = instance_paths(*runtime_dir, identifier);
  auto lock = platform::InstanceLock::open(paths.lock);
  auto locked = lock ? lock->try_lock() : Result<bool>(std::unexpected(lock.error()));
  if (!locked) {
    log::warn(kLogTarget, "single instance guard unavailable: {}", locked.error().message);
    return {InstanceGuard::Role::Independent, std::nullopt, std::nullopt, paths};
  }
  if (*locked) {
    InstanceGuard first{InstanceGuard::Role::First, std::move(*lock), std::nullopt, paths};
    if (auto listener = platform::HandoffListener::listen(paths.socket)) {
      first.listener = std::move(*listener);
    } else {
      // An instance without a socket still runs; it just receives no hand-off.
      log::warn(kLogTarget, "hand-off socket unavailable: {}", listener.error().message);
    }
    return first;
  }

  auto client = platform::HandoffClient::connect(paths.socket, timeout);
  if (!client) {
    // The lock is held but nobody answers (the running instance is between taking its lock and
    // opening its socket, or has no socket): run as an independent instance.
    return {InstanceGuard::Role::Independent, std::nullopt, std::nullopt, paths};
  }
  // Whether or not the running instance takes the message, this launch is done.
  const auto payload = build_handoff_payload(working_directory(), args);
  if (auto sent = client->send(kHandoffKind, payload, timeout); !sent)
    log::warn(kLogTarget, "hand-off to the running instance failed: {}", sent.error().message);
  return {InstanceGuard::Role::HandedOff, std::nullopt, std::nullopt, paths};
}

Result<InstanceGuard> adopt_instance_guard(int lock_fd, platform::NativeHandle listener,
                                           const Result<std::filesystem::path>& runtime_dir,
                                           std::string_view identifier) {
  if (!runtime_dir) {
    (void)platform::InstanceLock::adopt(lock_fd, {});           // closes it
    (void)platform::HandoffListener::adopt(listener, {});  // closes it
    return std::unexpected(runtime_dir.error());
  }
  auto paths = instance_paths(*runtime_dir, identifier);
  auto lock = platform::InstanceLock::adopt(lock_fd, paths.lock);
  if (!lock) {
    (void)platform::HandoffListener::adopt(listener, {});
    return std::unexpected(lock.error());
  }
  InstanceGuard guard{InstanceGuard::Role::First, std::move(*lock), std::nullopt, std::move(paths)};
  if (listener != platform::kNoNativeHandle) {
    if (auto adopted = platform::HandoffListener::adopt(listener, guard.paths->socket)) {
      guard.listener = std::move(*adopted);
    } else {
      log::warn(kLogTarget, "hand-off socket not taken over: {}", adopted.error().message);
    }
  }
  return guard;
}

}  // namespace fenmar::links
