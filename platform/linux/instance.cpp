// The instance lock and the hand-off socket on Linux: flock(2) on a file and an AF_UNIX stream
// socket, both in the user's runtime directory.
#include "platform/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <optional>
#include <string_view>
#include <thread>

namespace fenmar::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by both halves of send(): the peer can close while the frame is still going out or while
// the answer is awaited, and the caller gets the same message either way.
constexpr const char* kClosedWithoutAck =
    "the running instance closed the connection without acknowledging";

std::string os_error(int err) { return std::strerror(err); }

// Takes the descriptor by reference and leaves -1 behind, so a second close of the same variable
// does nothing. The release paths below rely on this when they run more than once or after
// ownership has moved.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A socket address holds at most 107 bytes of path. A longer path is reached through the
// folder's descriptor: "/proc/self/fd/<n>/<name>" resolves to the same file, for bind() and
// connect() alike, whatever the length of the folder's own path.
class SocketAddress {
 public:
  // Paths that fit with their terminating zero are copied as they are. Longer ones go through a
  // descriptor of the folder: with descriptor 7 and the name app-sic.sock, the address becomes
  // /proc/self/fd/7/app-sic.sock, 28 bytes. Only a very long file name can still fail after that.
  static Result<SocketAddress> of(const std::filesystem::path& path) {
    SocketAddress result;
    result.address_.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty()) return fail("socket path is empty");
    if (text.size() < sizeof(result.address_.sun_path)) {
      std::memcpy(result.address_.sun_path, text.c_str(), text.size() + 1);
      return result;
    }
    const auto folder = path.parent_path();
    result.folder_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (result.folder_fd_ < 0) return fail("cannot open " + folder.native() + ": " + os_error(errno));
    const std::string via = "/proc/self/fd/" + std::to_string(result.folder_fd_) + "/" + path.filename().native();
    if (via.size() >= sizeof(result.address_.sun_path)) return fail("socket path too long: " + text);
    std::memcpy(result.address_.sun_path, via.c_str(), via.size() + 1);
    return result;
  }
  SocketAddress(SocketAddress&& other) noexcept
      : address_(other.address_), folder_fd_(std::exchange(other.folder_fd_, -1)) {}
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;
  ~SocketAddress() { close_fd(folder_fd_); }

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof(address_); }

 private:
  SocketAddress() = default;
  sockaddr_un address_{};
  // Open only for the long form. The address text names this descriptor by number, so the object
  // must outlive the bind() or connect() that uses it.
  int folder_fd_ = -1;
};

// For a socket that connect() made, these are the credentials the listener had when it called
// listen(); for an accepted one, those of the connecting process. Both sides use them to refuse a
// peer before any payload is exchanged.
std::optional<PeerCredentials> peer_credentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

// Clamped at 0 because poll() takes a negative timeout as "wait forever". Fractions of a
// millisecond are cut off, so 0 can also mean that less than one millisecond is left.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Assembles the number byte by byte, so the result does not depend on the machine's byte order: 2c
// 01 00 00 with width 4 gives 44 + 256 = 300. The caller must have width bytes available, at most
// 8.
uint64_t read_le(const uint8_t* p, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint64_t{p[i]} << (8 * i);
  return value;
}

}  // namespace

// The effective user id, because that is the id SO_PEERCRED reports for the other side.
uint32_t current_uid() { return ::geteuid(); }

// ---- InstanceLock -------------------------------------------------------------------------

Result<InstanceLock> InstanceLock::open(const std::filesystem::path& path) {
  // Opening takes no lock; try_lock() does that. O_NOFOLLOW makes the open fail when the last
  // component of the path is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(std::string("cannot open lock file ") + path.native() + ": " + os_error(errno));
  return InstanceLock(fd, path);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      locked_(std::exchange(other.locked_, false)),
      path_(std::move(other.path_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // Our own lock is given up before the other one is taken over; without the self check above, a
    // self-assignment would release the very lock it is meant to keep.
    release();
    fd_ = std::exchange(other.fd_, -1);
    locked_ = std::exchange(other.locked_, false);
    path_ = std::move(other.path_);
  }
  return *this;
}

InstanceLock::~InstanceLock() { release(); }

namespace {
// Whether the open file is still the one named by the path (its holder removes it at the end).
bool still_named(int fd, const std::filesystem::path& path) {
  // Compares device and inode, since inode numbers are unique only within one file system. A
  // missing path counts as "no longer named".
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}
}  // namespace

// Returns true when the lock is ours, false when another open file description holds it, and an
// error otherwise. It never waits for the holder. Calling it again while locked is harmless.
Result<bool> InstanceLock::try_lock() {
  if (fd_ < 0) return fail("lock file is closed");
  if (locked_) return true;
  while (true) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return false;
      return fail(std::string("cannot lock: ") + os_error(errno));
    }
    // Example: we open inode 10 while its holder is exiting; the holder unlinks it, and a third
    // process creates inode 11 and locks that. Our flock on 10 now succeeds although the third
    // process is the instance. The comparison notices this, and the next round tries inode 11 and
    // returns false. An empty path, as during adopt(), skips the check.
    if (path_.empty() || still_named(fd_, path_)) break;
    // The holder removed the file after we opened it: this lock guards nothing any more.
    close_fd(fd_);
    auto reopened = open(path_);
    if (!reopened) return std::unexpected(reopened.error());
    // Takes the descriptor out of the temporary, whose destructor would otherwise close it at the
    // end of this round.
    fd_ = std::exchange(reopened->fd_, -1);
  }
  locked_ = true;
  return true;
}

// Gives the descriptor away with its lock still held, because flock belongs to the open file
// description and not to this object. With fd_ at -1, the later release() neither unlinks the file
// nor unlocks it. Returns -1, changing nothing, when no lock is held.
int InstanceLock::hand_over() {
  if (fd_ < 0 || !locked_) return -1;
  locked_ = false;
  return std::exchange(fd_, -1);
}

Result<InstanceLock> InstanceLock::adopt(int fd, const std::filesystem::path& path) {
  if (fd < 0) return fail("the handed-over lock is not an open file");
  // The path stays empty until all checks have passed, so a failure closes the descriptor but
  // leaves the lock file in place for whoever owns it.
  InstanceLock lock(fd, {});  // ours from here on, closed on every failure below
  struct stat held {};
  if (::fstat(fd, &held) != 0) return fail("the handed-over lock is not an open file");
  if (!still_named(fd, path)) return fail("the handed-over lock is not " + path.native());
  // flock on the open file description that already holds the lock succeeds at once; on any
  // other it fails, so this also proves the lock is held.
  auto locked = lock.try_lock();
  if (!locked) return std::unexpected(locked.error());
  if (!*locked) return fail("the handed-over lock is held by another instance");
  lock.path_ = path;
  return lock;
}

// The order matters: unlinking after the unlock could delete a file that the next instance has
// already locked. An object that never got the lock only closes its descriptor and leaves the file
// alone.
void InstanceLock::release() {
  if (fd_ >= 0 && locked_) {
    // Removed while still held: whoever takes the lock next checks that its file is the named one.
    if (!path_.empty() && still_named(fd_, path_)) ::unlink(path_.c_str());
    ::flock(fd_, LOCK_UN);
  }
  locked_ = false;
  close_fd(fd_);
}

// ---- HandoffReply -------------------------------------------------------------------------

HandoffReply::~HandoffReply() {
  // Closing without the byte is the negative answer: a sender still waiting in send() reads end of
  // stream and reports that nothing was acknowledged.
  std::lock_guard lock(mutex_);
  close_fd(fd_);
}

// Sends the one byte that HandoffClient::send() waits for, then closes. Later calls find fd_ at -1
// and return, so at most one answer goes out; the mutex keeps that true across threads.
void HandoffReply::acknowledge() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  const uint8_t ack = 1;
  // The sender may have given up waiting; a closed peer must not raise SIGPIPE here.
  while (::send(fd_, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
  close_fd(fd_);
}

// ---- HandoffServer ------------------------------------------------------------------------

struct HandoffServer::Impl {
  struct Connection {
    int fd = -1;
    Clock::time_point deadline;
    std::vector<uint8_t> buffer;
    size_t wanted = kHandoffHeaderSize;  // bytes needed for the next step
    bool have_header = false;
    uint64_t kind = 0;
    uint32_t length = 0;
  };

  HandoffListener listener;
  HandoffHandler handler;
  HandoffServerOptions options;
  int listen_fd = -1;  // the listener's
  int wake_fd = -1;
  // Touched only by the server thread, hence no lock. stop() leaves these to run(), which closes
  // them on its way out.
  std::list<Connection> connections;
  std::thread thread;
  std::atomic<bool> stopping{false};

  void run();
  void accept_all();
  // Returns false when the connection is finished (closed or handed over).
  bool read_from(Connection& c);
};

void HandoffServer::Impl::accept_all() {
  while (true) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or a peer that went away before we got to it
    const auto peer = peer_credentials(fd);
    // A peer of another user, or one beyond max_connections, is closed at once and sees end of
    // stream or a reset instead of an acknowledgement.
    if (!peer || !accepts_peer(*peer, options.allowed_uid) ||
        connections.size() >= options.max_connections) {
      close_fd(fd);
      continue;
    }
    Connection c;
    c.fd = fd;
    // Fixed once at accept: bytes that arrive later do not extend it, so a peer that trickles data
    // cannot hold its slot indefinitely.
    c.deadline = Clock::now() + options.idle_timeout;
    connections.push_back(std::move(c));
  }
}

// Collects the message in two steps, first the header and then the payload, and may be called many
// times per connection as data trickles in. It asks recv() for no more than the current step still
// lacks, and the state in the connection lets the next call resume where this one stopped.
bool HandoffServer::Impl::read_from(Connection& c) {
  while (true) {
    const size_t have = c.buffer.size();
    c.buffer.resize(c.wanted);
    const ssize_t n = ::recv(c.fd, c.buffer.data() + have, c.wanted - have, 0);
    if (n < 0) {
      // The buffer was enlarged for recv(); shrinking it back keeps its size equal to the bytes
      // really received, which is what the next call takes as its offset.
      c.buffer.resize(have);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return false;
    }
    if (n == 0) return false;  // the peer hung up before the message was complete
    c.buffer.resize(have + static_cast<size_t>(n));
    if (c.buffer.size() < c.wanted) continue;

    if (!c.have_header) {
      c.kind = read_le(c.buffer.data(), 8);
      c.length = static_cast<uint32_t>(read_le(c.buffer.data() + 8, 4));
      // Checked before the buffer is sized for the payload, so the announced length cannot make us
      // allocate more than max_payload.
      if (c.length > options.max_payload) return false;
      c.have_header = true;
      c.buffer.clear();
      c.wanted = c.length;
      // An empty payload is already complete. Going round again would ask recv() for 0 bytes, and
      // its result of 0 would be taken for a hang-up.
      if (c.wanted > 0) continue;
    }
    HandoffMessage message{c.kind, c.length, std::move(c.buffer)};
    // The descriptor now belongs to the reply, which may outlive this connection and even the
    // server. The connection keeps -1, so the close in run() does nothing. The handler runs on the
    // server thread, and while it runs no other connection is served.
    auto reply = std::make_shared<HandoffReply>(std::exchange(c.fd, -1));
    handler(std::move(message), std::move(reply));
    return false;
  }
}

// The thread's loop: waits for a wake-up, a new peer, data or the nearest deadline. The poll set
// is rebuilt each round because connections come and go.
void HandoffServer::Impl::run() {
  std::vector<pollfd> fds;
  while (!stopping.load()) {
    fds.clear();
    fds.push_back({wake_fd, POLLIN, 0});
    fds.push_back({listen_fd, POLLIN, 0});
    int timeout = -1;
    for (const auto& c : connections) {
      fds.push_back({c.fd, POLLIN, 0});
      const int left = remaining_ms(c.deadline);
      // The smallest remaining time wins: with 300 ms and 120 ms left, poll() waits 120. Without
      // connections it stays -1 and poll() waits until something happens.
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) break;
    if (stopping.load()) break;

    // Connections first (fds[2..] match the list order), then new ones.
    size_t index = 2;
    const auto now = Clock::now();
    for (auto it = connections.begin(); it != connections.end(); ++index) {
      bool keep = true;
      // revents is looked at only after a successful poll(). Reading comes before the deadline
      // check, so a message completed in this round is still delivered even if its time has just
      // run out.
      if (ready > 0 && fds[index].revents != 0) keep = read_from(*it);
      if (keep && now >= it->deadline) keep = false;
      if (!keep) {
        close_fd(it->fd);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    // Accepting comes last because it appends connections that have no entry in fds; done earlier,
    // the index in the loop above would run past the end.
    if (ready > 0 && (fds[1].revents & POLLIN)) accept_all();
  }
  for (auto& c : connections) close_fd(c.fd);
  connections.clear();
}

HandoffServer::HandoffServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HandoffServer::~HandoffServer() { stop(); }

Result<std::unique_ptr<HandoffServer>> HandoffServer::listen(const std::filesystem::path& path,
                                                             HandoffHandler handler,
                                                             HandoffServerOptions options) {
  auto listener = HandoffListener::listen(path);
  if (!listener) return std::unexpected(listener.error());
  return start(std::move(*listener), std::move(handler), options);
}

// Takes the listener by value, so a failure here also closes the socket and removes its file.
Result<std::unique_ptr<HandoffServer>> HandoffServer::start(HandoffListener listener, HandoffHandler handler,
                                                            HandoffServerOptions options) {
  if (!listener.listening()) return fail("the hand-off socket is closed");
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return fail(std::string("cannot create eventfd: ") + os_error(errno));
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->options = options;
  impl->wake_fd = wake_fd;
  // Copied before the move below, which leaves listener.fd_ at -1.
  impl->listen_fd = listener.fd_;  // the listener keeps it and closes it in stop()
  impl->listener = std::move(listener);
  Impl* raw = impl.get();
  // Everything the thread reads is set before it starts. The raw pointer stays valid because Impl
  // lives on the heap and stop() joins the thread before Impl is destroyed.
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<HandoffServer>(new HandoffServer(std::move(impl)));
}

// Sets the flag first, then writes to the eventfd to wake a poll() that may be waiting without
// limit. The descriptors are closed only after the join, so the thread never polls a closed or
// reused number. It must not be called from the handler, since the thread would then join itself.
// A second call returns at once.
void HandoffServer::stop() {
  if (!impl_ || impl_->listen_fd < 0) return;
  impl_->stopping.store(true);
  const uint64_t one = 1;
  while (::write(impl_->wake_fd, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  close_fd(impl_->wake_fd);
  impl_->listen_fd = -1;
  impl_->listener.close();
}

// ---- HandoffListener ----------------------------------------------------------------------

Result<HandoffListener> HandoffListener::listen(const std::filesystem::path& path) {
  auto address = SocketAddress::of(path);
  if (!address) return std::unexpected(address.error());

  // A socket file left by an instance that crashed; anything else at the path stays.
  struct stat st {};
  // Nothing here tests whether someone still listens on that file, so the caller must hold the
  // instance lock first, as take_instance_guard() does.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("cannot create socket: ") + os_error(errno));
  if (::bind(fd, address->get(), address->size()) != 0) {
    // Saved first, because the cleanup calls may overwrite errno.
    const int err = errno;
    close_fd(fd);
    return fail(std::string("cannot bind ") + path.native() + ": " + os_error(err));
  }
  // Restrict before listening: until listen() nobody can connect anyway.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 || ::listen(fd, 16) != 0) {
    const int err = errno;
    close_fd(fd);
    ::unlink(path.c_str());
    return fail(std::string("cannot listen on ") + path.native() + ": " + os_error(err));
  }
  return HandoffListener(fd, path, st.st_dev, st.st_ino);
}

Result<HandoffListener> HandoffListener::adopt(NativeHandle handle, const std::filesystem::path& path) {
  if (handle < 0 || handle > INT32_MAX) return fail("the handed-over hand-off socket is not open");
  const int fd = static_cast<int>(handle);
  // With an empty path, close() leaves the socket file alone, so a rejected descriptor does not
  // take someone's socket away.
  HandoffListener taken(fd, {}, 0, 0);  // ours from here on, closed on every failure below
  int domain = 0;
  int listening = 0;
  socklen_t len = sizeof(int);
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_UNIX ||
      ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening == 0) {
    return fail("the handed-over hand-off socket is not a listening local socket");
  }
  // The name it was bound to is the path, or the same file reached through its folder.
  sockaddr_un bound{};
  socklen_t bound_len = sizeof(bound);
  struct stat st {};
  // Only the last component is compared, since a long path was bound through /proc/self/fd. The
  // leading slash demands a whole name: /run/my-app-sic.sock does not pass for app-sic.sock.
  const std::string name = "/" + path.filename().native();
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0 ||
      !std::string_view(bound.sun_path).ends_with(name) || ::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    return fail("the handed-over hand-off socket is not " + path.native());
  }
  taken.path_ = path;
  taken.file_dev_ = st.st_dev;
  taken.file_ino_ = st.st_ino;
  return taken;
}

HandoffListener::HandoffListener(HandoffListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      file_dev_(other.file_dev_),
      file_ino_(other.file_ino_) {}

HandoffListener& HandoffListener::operator=(HandoffListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    file_dev_ = other.file_dev_;
    file_ino_ = other.file_ino_;
  }
  return *this;
}

HandoffListener::~HandoffListener() { close(); }

// After this close() returns early, so the socket file stays for the process that takes the
// descriptor over.
NativeHandle HandoffListener::hand_over() {
  if (fd_ < 0) return kNoNativeHandle;
  return std::exchange(fd_, -1);
}

void HandoffListener::close() {
  if (fd_ < 0) return;
  close_fd(fd_);
  struct stat st {};
  if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == file_dev_ && st.st_ino == file_ino_) {
    ::unlink(path_.c_str());
  }
}

// ---- HandoffClient ------------------------------------------------------------------------

Result<HandoffClient> HandoffClient::connect(const std::filesystem::path& path,
                                            std::chrono::milliseconds timeout) {
  auto address = SocketAddress::of(path);
  if (!address) return std::unexpected(address.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("cannot create socket: ") + os_error(errno));
  // A local connect does not wait for the other side's accept: it succeeds while the listen
  // backlog has room and fails at once when nobody listens. A full backlog (a listener that
  // stopped accepting) answers EAGAIN, which we retry until the deadline.
  const auto deadline = Clock::now() + timeout;
  // A missing socket file or one without a listener fails at once; only a full backlog is retried,
  // every 20 ms.
  while (::connect(fd, address->get(), address->size()) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    close_fd(fd);
    return fail(std::string("no instance answers at ") + path.native() + ": " + os_error(err));
  }
  const auto peer = peer_credentials(fd);
  // Checked before anything is sent, so the payload goes only to an instance of the same user.
  if (!peer || !accepts_peer(*peer, current_uid())) {
    close_fd(fd);
    return fail(std::string("the socket at ") + path.native() + " belongs to another user");
  }
  return HandoffClient(fd);
}

HandoffClient::HandoffClient(HandoffClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HandoffClient& HandoffClient::operator=(HandoffClient&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HandoffClient::~HandoffClient() { close_fd(fd_); }

// Sends the whole frame, then waits for the one-byte answer. One deadline covers both phases: if
// sending takes 400 of 1000 ms, 600 remain for the answer. The connection stays open afterwards,
// until the client is destroyed or assigned to.
Result<void> HandoffClient::send(uint64_t kind, std::span<const uint8_t> payload,
                                 std::chrono::milliseconds timeout) {
  if (fd_ < 0) return fail("hand-off connection is closed");
  // The frame carries the length in four bytes.
  if (payload.size() > UINT32_MAX) return fail("hand-off message too large");
  const auto deadline = Clock::now() + timeout;
  const auto frame = encode_handoff_frame(kind, payload);

  size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EPIPE || errno == ECONNRESET) return fail(kClosedWithoutAck);
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return fail(std::string("hand-off could not be sent: ") + os_error(errno));
    }
    pollfd p{fd_, POLLOUT, 0};
    const int left = remaining_ms(deadline);
    // A poll() interrupted by a signal returns -1 and not 0, so the loop tries again with the time
    // that is left.
    if (left == 0 || ::poll(&p, 1, left) == 0) return fail("hand-off not acknowledged in time");
  }

  while (true) {
    uint8_t ack = 0;
    const ssize_t n = ::recv(fd_, &ack, 1, 0);
    // The arrival of a byte is the acknowledgement; its value is not examined.
    if (n == 1) return {};
    // A receiver that drops a message closes with our bytes unread, which resets the connection.
    if (n == 0 || errno == ECONNRESET) return fail(kClosedWithoutAck);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return fail(std::string("hand-off acknowledgement could not be read: ") + os_error(errno));
    }
    pollfd p{fd_, POLLIN, 0};
    const int left = remaining_ms(deadline);
    if (left == 0 || ::poll(&p, 1, left) == 0) return fail("hand-off not acknowledged in time");
  }
}

}  // namespace fenmar::platform
