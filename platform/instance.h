#pragma once
// The objects that keep the program to one instance per user session, and the channel through
// which a later launch hands its command line to the running instance: an exclusive lock on a
// file, and a local stream socket that only the same user may reach. The message is opaque
// here: a kind tag and a byte payload, acknowledged with one byte once the receiver is done.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "support/core/error.h"

namespace fenmar::platform {

// An exclusive, advisory lock on a file, released when the holder closes it or ends (also when
// it crashes, so a stale lock never keeps the next launch out).
class InstanceLock {
 public:
  // Opens the lock file, creating it (mode 0600) when missing; does not lock yet.
  static Result<InstanceLock> open(const std::filesystem::path& path);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // Takes the lock without waiting: true when it is ours now, false when another open file
  // description (another process, or another InstanceLock in this one) holds it.
  Result<bool> try_lock();
  bool locked() const { return locked_; }
  // Unlocks and closes; a no-op when already released. The file stays: removing a lock file
  // that someone else may have opened would let two holders exist.
  void release();

  // Hands the open, locked descriptor to another owner in this process (the lock stays taken);
  // -1 when there is no lock to hand over. This object is released afterwards.
  int hand_over();
  // Takes over a descriptor that hand_over() gave: it must be open on `path` and hold its lock.
  static Result<InstanceLock> adopt(int fd, const std::filesystem::path& path);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool locked_ = false;
};

// Who is at the other end of a local socket, as the kernel reports it.
struct PeerCredentials {
  int64_t pid = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

// Only the user who runs an instance may hand off to it (and receive a hand-off from it).
bool accepts_peer(const PeerCredentials& peer, uint32_t own_uid);
uint32_t current_uid();

// Wire format on the socket: kind tag (8 bytes, little-endian), declared length of the payload
// (4 bytes, little-endian), then exactly that many payload bytes. The receiver answers with one
// byte after it has handled the message.
inline constexpr size_t kHandoffHeaderSize = 12;
std::vector<uint8_t> encode_handoff_frame(uint64_t kind, std::span<const uint8_t> payload);

struct HandoffMessage {
  uint64_t kind = 0;
  uint32_t declared_length = 0;
  std::vector<uint8_t> bytes;  // declared_length bytes
};

// The answer to one received message. Thread-safe; the first acknowledge() wins. Destroying it
// without acknowledging closes the connection, which the sender sees as no acknowledgement.
class HandoffReply {
 public:
  explicit HandoffReply(int fd) : fd_(fd) {}
  ~HandoffReply();
  HandoffReply(const HandoffReply&) = delete;
  HandoffReply& operator=(const HandoffReply&) = delete;
  void acknowledge();

 private:
  std::mutex mutex_;
  int fd_;
};

// Called on the server's own thread with each complete message from an accepted peer. It must
// not block for long: post the work to the main loop and acknowledge from there.
using HandoffHandler = std::function<void(HandoffMessage, std::shared_ptr<HandoffReply>)>;

struct HandoffServerOptions {
  uint32_t allowed_uid = current_uid();
  // Larger messages are dropped unread. A command line on Linux is at most a few MiB.
  size_t max_payload = 4u << 20;
  // A peer that has not sent a complete message by then is disconnected.
  std::chrono::milliseconds idle_timeout{3000};
  // Connections beyond this many at once are closed on accept.
  size_t max_connections = 16;
};

// Listens on a local stream socket (mode 0600) and reads messages on a thread of its own, so a
// slow or hostile peer never holds up the main loop.
class HandoffServer {
 public:
  // Replaces a stale socket file at the path (the caller holds the instance lock, so no live
  // instance owns it) and starts listening.
  static Result<std::unique_ptr<HandoffServer>> listen(const std::filesystem::path& path,
                                                       HandoffHandler handler,
                                                       HandoffServerOptions options = {});
  ~HandoffServer();  // stop()
  HandoffServer(const HandoffServer&) = delete;
  HandoffServer& operator=(const HandoffServer&) = delete;

  // Stops the thread, closes every connection and the socket, and removes the socket file if
  // it is still the one this server created. Idempotent.
  void stop();

  struct Impl;

 private:
  explicit HandoffServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The sending side: a later launch connects, sends one message and waits for the answer.
class HandoffClient {
 public:
  // Fails when nobody listens at the path, when the listener belongs to another user, or when
  // its backlog stays full (it stopped accepting) for `timeout`.
  static Result<HandoffClient> connect(const std::filesystem::path& path,
                                       std::chrono::milliseconds timeout);

  HandoffClient(HandoffClient&& other) noexcept;
  HandoffClient& operator=(HandoffClient&& other) noexcept;
  HandoffClient(const HandoffClient&) = delete;
  HandoffClient& operator=(const HandoffClient&) = delete;
  ~HandoffClient();

  // Sends the framed message and waits at most `timeout` for the receiver's acknowledgement.
  Result<void> send(uint64_t kind, std::span<const uint8_t> payload,
                    std::chrono::milliseconds timeout);

 private:
  explicit HandoffClient(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace fenmar::platform
