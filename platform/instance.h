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
#include <optional>
#include <string_view>
#include <span>
#include <vector>

#include "platform/instance_guard.h"
#include "support/core/error.h"

namespace fenmar::platform {

// An object of the operating system passed from one owner to another inside this process, as
// the program's front hands the instance objects to the rest of the program. Opaque outside
// this folder's backends.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoNativeHandle = -1;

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
  // description (another process, or another InstanceLock in this one) holds it. A lock file
  // that its holder removed while this one waited is opened again, so that only the file at
  // the path counts.
  Result<bool> try_lock();
  bool locked() const { return locked_; }
  // Removes the lock file (while still holding it), unlocks and closes; a no-op when already
  // released. A launch that opened the old file meanwhile finds it gone and opens the new one.
  void release();

  // Hands the open, locked descriptor to another owner in this process (the lock stays taken);
  // -1 when there is no lock to hand over. This object is released afterwards.
  int hand_over();
  // Takes over a descriptor that hand_over() gave: it must be open on `path` and hold its lock.
  static Result<InstanceLock> adopt(int fd, const std::filesystem::path& path);

 private:
  InstanceLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  bool locked_ = false;
  std::filesystem::path path_;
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

// The listening end of the hand-off channel: a local stream socket (mode 0600) bound at a path
// of any length. From the moment it listens, a later launch's connection and message wait in
// the socket's backlog until a HandoffServer reads them, so it is opened right after the
// instance lock is taken, long before the rest of the program is ready.
class HandoffListener {
 public:
  // Replaces a stale socket file at the path (the caller holds the instance lock, so no live
  // instance owns it), binds and listens.
  static Result<HandoffListener> listen(const std::filesystem::path& path);
  // Takes over what hand_over() gave (this takes it, also on failure): it must be a listening
  // local socket bound at `path`.
  static Result<HandoffListener> adopt(NativeHandle handle, const std::filesystem::path& path);

  HandoffListener() = default;  // listens nowhere
  HandoffListener(HandoffListener&& other) noexcept;
  HandoffListener& operator=(HandoffListener&& other) noexcept;
  HandoffListener(const HandoffListener&) = delete;
  HandoffListener& operator=(const HandoffListener&) = delete;
  ~HandoffListener();  // close()

  // Gives the listening socket to another owner in this process; kNoNativeHandle when there is
  // none. The socket file stays; this object is empty afterwards.
  NativeHandle hand_over();
  // Stops listening and removes the socket file if it is still the one bound here. Idempotent.
  void close();
  bool listening() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

 private:
  friend class HandoffServer;
  HandoffListener(int fd, std::filesystem::path path, uint64_t file_dev, uint64_t file_ino)
      : fd_(fd), path_(std::move(path)), file_dev_(file_dev), file_ino_(file_ino) {}
  int fd_ = -1;
  std::filesystem::path path_;
  uint64_t file_dev_ = 0;
  uint64_t file_ino_ = 0;
};

// Reads messages from a listener on a thread of its own, so a slow or hostile peer never holds
// up the main loop.
class HandoffServer {
 public:
  // HandoffListener::listen(path), then start().
  static Result<std::unique_ptr<HandoffServer>> listen(const std::filesystem::path& path,
                                                       HandoffHandler handler,
                                                       HandoffServerOptions options = {});
  // Starts reading from the listener, beginning with what waits in its backlog.
  static Result<std::unique_ptr<HandoffServer>> start(HandoffListener listener, HandoffHandler handler,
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

// The files of the instance objects in their folder.
struct InstancePaths {
  std::filesystem::path lock;    // <identifier>-sim.lock
  std::filesystem::path socket;  // <identifier>-sic.sock
};
InstancePaths instance_paths(const std::filesystem::path& folder, std::string_view identifier);

// A first instance's objects: the held lock and, unless it could not be opened, the listening
// hand-off socket, from which a server reads once the instance serves.
class LockedInstance final : public InstanceHold {
 public:
  LockedInstance(InstanceLock lock, std::optional<HandoffListener> listener, InstancePaths paths);
  ~LockedInstance() override;  // release()
  void serve(MainLoopPost post, HandoffReceiver receive) override;
  // The socket first (stop, close, unlink), while the lock still keeps others from binding it.
  void release() override;

  const InstancePaths& paths() const { return paths_; }
  InstanceLock& lock() { return lock_; }
  // Null without a socket, or once served.
  HandoffListener* listener() { return listener_ ? &*listener_ : nullptr; }

 private:
  InstanceLock lock_;
  std::optional<HandoffListener> listener_;
  std::unique_ptr<HandoffServer> server_;
  InstancePaths paths_;
};

// The program's front takes the guard before the rest of the program is loaded, and hands a
// first instance's objects over as descriptors. Empty (-1, no handle) when `hold` holds no lock.
struct HandedInstance {
  int lock_fd = -1;
  NativeHandle listener = kNoNativeHandle;
};
HandedInstance hand_over_instance(InstanceHold& hold);

// Takes over what hand_over_instance() gave (both descriptors, also on failure): a first
// instance's guard. Fails when the descriptor is not the held lock of `identifier` in `folder`;
// a listener that cannot be taken over is left out (logged).
Result<InstanceGuard> adopt_instance_guard(int lock_fd, NativeHandle listener,
                                           const Result<std::filesystem::path>& folder, std::string_view identifier);

}  // namespace fenmar::platform
