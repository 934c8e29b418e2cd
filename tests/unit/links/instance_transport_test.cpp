// The instance lock and the hand-off socket, exercised in one process: two locks on one file
// behave like two processes (flock belongs to the open file description), and the server's
// thread answers the client of this test.
#include "platform/instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "links/handoff_payload.h"

namespace fenmar::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test works in a random folder open to its owner alone, and removes it with whatever is left
// inside.
class InstanceTransport : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("fenmar-links-" + std::to_string(random()));
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path lock_path() const { return dir_ / "com.fenmar.test-sim.lock"; }
  fs::path socket_path() const { return dir_ / "com.fenmar.test-sic.sock"; }

  fs::path dir_;
};

// Collects what the server hands over; acknowledges at once unless told to hold the replies.
struct Inbox {
  // Guards the lists below, which the server's thread fills while the test thread reads them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<HandoffMessage> messages;
  // Owning the replies lets a test acknowledge long after the handler has returned.
  std::vector<std::shared_ptr<HandoffReply>> held;
  // Set this before the server starts; the tests write it without taking the mutex.
  bool hold = false;

  HandoffHandler handler() {
    // The handler captures this, so an Inbox must be declared before its server: locals are
    // destroyed in reverse order, and the server has to go first.
    return [this](HandoffMessage message, std::shared_ptr<HandoffReply> reply) {
      std::lock_guard lock(mutex);
      messages.push_back(std::move(message));
      if (hold) {
        held.push_back(std::move(reply));
      } else {
        // The message is stored before it is acknowledged. A sender whose send has succeeded can
        // therefore rely on count() including its message, without waiting.
        reply->acknowledge();
      }
      changed.notify_all();
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
  // The handler runs on the server's thread; this only orders the test after it.
  size_t wait_for(size_t n) {
    std::unique_lock lock(mutex);
    // The limit turns a lost message into a failed count and not into a test that hangs.
    changed.wait_for(lock, 10s, [&] { return messages.size() >= n; });
    return messages.size();
  }
};

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The user id alone decides. Sharing the group does not help a peer with uid 1001, root is no
// exception, and a receiver that runs as root does not take messages from uid 1000.
TEST(PeerCheck, OnlyTheSameUserMayHandOff) {
  EXPECT_TRUE(accepts_peer(PeerCredentials{.pid = 42, .uid = 1000, .gid = 1000}, 1000));
  EXPECT_FALSE(accepts_peer(PeerCredentials{.pid = 42, .uid = 1001, .gid = 1000}, 1000));
  EXPECT_FALSE(accepts_peer(PeerCredentials{.pid = 42, .uid = 0, .gid = 0}, 1000));
  EXPECT_FALSE(accepts_peer(PeerCredentials{.pid = 42, .uid = 1000, .gid = 0}, 0));
}

// The header is 8 bytes of kind and 4 bytes of length, lowest byte first: 1542 is 0x0606, hence
// two sixes and six zeros, then 2 for the length of "ab".
TEST(HandoffFrame, KindTagAndLengthLittleEndianThenThePayload) {
  EXPECT_EQ(encode_handoff_frame(1542, bytes("ab")),
            (std::vector<uint8_t>{0x06, 0x06, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}));
  // Eight different bytes expose any swap in the order, which 0x0606 could not. An empty payload
  // still gets its zero length, so the frame is 12 bytes long.
  EXPECT_EQ(encode_handoff_frame(0x0102030405060708, {}),
            (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0}));
}

TEST_F(InstanceTransport, TheLockHasOneHolderAtATime) {
  auto first = InstanceLock::open(lock_path());
  auto second = InstanceLock::open(lock_path());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->try_lock(), true);
  // A lock held elsewhere is an ordinary false, not an error; callers can tell "taken" from
  // "cannot be tried".
  EXPECT_EQ(second->try_lock(), false);
  EXPECT_EQ(fs::status(lock_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  first->release();
  EXPECT_FALSE(fs::exists(lock_path()));  // the holder leaves nothing behind
  // The second had opened the file before it went: it takes the lock on the file of that name
  // now, so a third launch finds it held.
  EXPECT_EQ(second->try_lock(), true);
  EXPECT_TRUE(fs::exists(lock_path()));
  // Guards against a lock on a deleted file: had the second locked the file it opened at first,
  // the third would find a new, unlocked file under the name and there would be two holders.
  auto third = InstanceLock::open(lock_path());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->try_lock(), false);
  second->release();
  // The third is now where the second was: the release has deleted the file it had opened, and it
  // must still end up with the lock.
  EXPECT_EQ(third->try_lock(), true);
}

// Opening reports the path and the system's reason. It does not create the missing folder.
TEST_F(InstanceTransport, LockFileInAMissingFolderIsAnError) {
  const auto lock = InstanceLock::open(dir_ / "missing" / "x.lock");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message,
            "cannot open lock file " + (dir_ / "missing" / "x.lock").native() + ": No such file or directory");
}

// Follows one message through the whole path: payload built, framed and sent by the client,
// received by the server's thread, and decoded back to the same directory and arguments.
TEST_F(InstanceTransport, SecondSendsFirstReceivesAndAcknowledges) {
  Inbox inbox;
  auto server = HandoffServer::listen(socket_path(), inbox.handler());
  ASSERT_TRUE(server) << server.error().message;
  EXPECT_EQ(fs::status(socket_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const std::vector<std::string> args{"/usr/bin/fenmar-desktop", "fenmar://open/chat/42"};
  const auto payload = links::build_handoff_payload("/home/u", args);
  auto client = HandoffClient::connect(socket_path(), 1s);
  ASSERT_TRUE(client) << client.error().message;
  const auto sent = client->send(links::kHandoffKind, payload, 10s);
  ASSERT_TRUE(sent) << sent.error().message;

  // No wait is needed, because send returns success after the acknowledgement, which the inbox
  // gives once it has stored the message.
  ASSERT_EQ(inbox.count(), 1u);
  const auto& message = inbox.messages[0];
  EXPECT_EQ(message.kind, links::kHandoffKind);
  EXPECT_EQ(message.declared_length, payload.size());
  EXPECT_EQ(message.bytes, payload);
  EXPECT_EQ(links::decode_handoff(message.kind, message.declared_length, message.bytes),
            (links::Handoff{"/home/u", args}));

  (*server)->stop();
  EXPECT_FALSE(fs::exists(socket_path()));
}

TEST_F(InstanceTransport, AnyLengthOfFolderPathWorks) {
  // A socket address holds 107 bytes of path: folders around that limit and well beyond it.
  for (size_t length : {size_t{60}, size_t{85}, size_t{150}, size_t{400}}) {
    // The path grows by names of at most 40 letters, because a single file name may not exceed 255
    // bytes on common file systems. A folder that is already long enough is left as it is.
    fs::path folder = dir_;
    while (folder.native().size() < length) folder /= std::string(std::min<size_t>(40, length - folder.native().size()), 'd');
    fs::create_directories(folder);
    // The slash and the file name add 25 bytes, so a folder of 85 gives a socket path of 110, just
    // beyond the limit, while one of 60 stays below it at about 85.
    const auto socket = folder / "com.fenmar.test-sic.sock";
    Inbox inbox;
    auto server = HandoffServer::listen(socket, inbox.handler());
    ASSERT_TRUE(server) << length << ": " << server.error().message;
    EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << length;
    auto client = HandoffClient::connect(socket, 1s);
    ASSERT_TRUE(client) << length << ": " << client.error().message;
    EXPECT_TRUE(client->send(links::kHandoffKind, bytes("/|x"), 10s)) << length;
    EXPECT_EQ(inbox.count(), 1u) << length;
    (*server)->stop();
    EXPECT_FALSE(fs::exists(socket)) << length;
  }
}

TEST_F(InstanceTransport, AMessageWaitsInTheBacklogUntilTheServerStarts) {
  auto listener = HandoffListener::listen(socket_path());
  ASSERT_TRUE(listener) << listener.error().message;
  EXPECT_TRUE(fs::is_socket(socket_path()));
  // The later launch connects and sends while nothing reads yet.
  std::optional<Result<void>> sent;
  // The system completes the connection and buffers the bytes as soon as the socket listens,
  // without anyone accepting. What the thread then waits for is the acknowledgement.
  std::thread later([&] {
    auto client = HandoffClient::connect(socket_path(), 1s);
    sent = client ? client->send(links::kHandoffKind, bytes("/|early"), 10s) : Result<void>(std::unexpected(client.error()));
  });
  // Long enough for the client to connect and send in the usual case, so that its message really
  // is waiting when the socket changes hands.
  std::this_thread::sleep_for(200ms);
  // Handed over, as the front hands it to the rest of the program, and only then read.
  auto adopted = HandoffListener::adopt(listener->hand_over(), socket_path());
  ASSERT_TRUE(adopted) << adopted.error().message;
  Inbox inbox;
  // The adopted handle refers to the same system socket, so the connections queued on it survive
  // the hand-over and are accepted now.
  auto server = HandoffServer::start(std::move(*adopted), inbox.handler());
  ASSERT_TRUE(server) << server.error().message;
  // The join comes before sent is read, since the other thread writes it.
  later.join();
  ASSERT_TRUE(sent && *sent) << (sent && !*sent ? sent->error().message : "");
  ASSERT_EQ(inbox.count(), 1u);
  EXPECT_EQ(inbox.messages[0].bytes, bytes("/|early"));
  (*server)->stop();
  EXPECT_FALSE(fs::exists(socket_path()));
}

TEST_F(InstanceTransport, AdoptionTakesOnlyAListeningSocketOfThatName) {
  auto listener = HandoffListener::listen(socket_path());
  ASSERT_TRUE(listener);
  std::ofstream(dir_ / "file") << "x";
  // Neither this descriptor nor the next has an owner in the test; both count on adopt to close
  // them, even though it refuses them.
  const int not_socket = ::open((dir_ / "file").c_str(), O_RDONLY | O_CLOEXEC);
  const int unbound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct Case {
    const char* name;
    NativeHandle handle;
    fs::path path;
    std::string error;
  };
  // The last case hands in a real listening socket that is bound to socket_path(), so it passes
  // the checks before and fails on the name alone.
  const Case cases[] = {
      {"nothing", kNoNativeHandle, socket_path(), "the handed-over hand-off socket is not open"},
      {"a file", not_socket, socket_path(), "the handed-over hand-off socket is not a listening local socket"},
      {"a socket that does not listen", unbound, socket_path(),
       "the handed-over hand-off socket is not a listening local socket"},
      {"another name", listener->hand_over(), dir_ / "other.sock",
       "the handed-over hand-off socket is not " + (dir_ / "other.sock").native()},
  };
  for (const auto& c : cases) {
    const auto adopted = HandoffListener::adopt(c.handle, c.path);
    ASSERT_FALSE(adopted) << c.name;
    EXPECT_EQ(adopted.error().message, c.error) << c.name;
    // The first case has no handle to close. For the others the check follows the call directly,
    // before the number can be given to another file.
    if (c.handle >= 0) {
      EXPECT_EQ(::fcntl(static_cast<int>(c.handle), F_GETFD), -1) << c.name << ": the handle was taken and closed";
    }
  }
}

// The transport passes the kind tag on without judging it: 7 reaches the handler like 1542, and
// refusing it is left to decode_handoff. A frame without payload is a complete message and is
// acknowledged.
TEST_F(InstanceTransport, EmptyPayloadAndOtherKindsReachTheHandler) {
  Inbox inbox;
  auto server = HandoffServer::listen(socket_path(), inbox.handler());
  ASSERT_TRUE(server);
  for (uint64_t kind : {uint64_t{1542}, uint64_t{7}}) {
    auto client = HandoffClient::connect(socket_path(), 1s);
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->send(kind, {}, 10s));
  }
  ASSERT_EQ(inbox.count(), 2u);
  EXPECT_EQ(inbox.messages[1].kind, 7u);
  EXPECT_TRUE(inbox.messages[1].bytes.empty());
}

TEST_F(InstanceTransport, NobodyListening) {
  const auto missing = HandoffClient::connect(socket_path(), 1s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "no instance answers at " + socket_path().native() + ": No such file or directory");

  // A plain file under the socket's name: connecting is refused, where the missing file above gave
  // "No such file". The caller gets an error in either case.
  std::ofstream(socket_path()) << "not a socket";
  const auto not_socket = HandoffClient::connect(socket_path(), 1s);
  ASSERT_FALSE(not_socket);
  EXPECT_EQ(not_socket.error().message,
            "no instance answers at " + socket_path().native() + ": Connection refused");

  // And a server never removes what it did not create.
  Inbox inbox;
  // Binding does not replace an existing file, so a leftover under this name stops the server from
  // starting.
  const auto server = HandoffServer::listen(socket_path(), inbox.handler());
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().message,
            "cannot bind " + socket_path().native() + ": Address already in use");
  EXPECT_TRUE(fs::exists(socket_path()));
}

TEST_F(InstanceTransport, PeerOfAnotherUserIsDroppedUnread) {
  Inbox inbox;
  HandoffServerOptions options;
  // The test cannot become another user, so it moves the permitted id instead: with one above its
  // own, the test's own client is the stranger.
  options.allowed_uid = current_uid() + 1;
  auto server = HandoffServer::listen(socket_path(), inbox.handler(), options);
  ASSERT_TRUE(server);
  auto client = HandoffClient::connect(socket_path(), 1s);
  ASSERT_TRUE(client);
  const auto sent = client->send(links::kHandoffKind, bytes("/|x"), 10s);
  ASSERT_FALSE(sent);
  // The refusal shows as a closed connection and not as a timeout, so the sender learns of it
  // without sitting out its 10 seconds.
  EXPECT_EQ(sent.error().message, "the running instance closed the connection without acknowledging");
  EXPECT_EQ(inbox.count(), 0u);
}

TEST_F(InstanceTransport, OversizedMessageIsDroppedUnread) {
  Inbox inbox;
  HandoffServerOptions options;
  // The limit itself is still allowed: 8 bytes pass and 9 are refused.
  options.max_payload = 8;
  auto server = HandoffServer::listen(socket_path(), inbox.handler(), options);
  ASSERT_TRUE(server);
  auto at_limit = HandoffClient::connect(socket_path(), 1s);
  ASSERT_TRUE(at_limit);
  EXPECT_TRUE(at_limit->send(links::kHandoffKind, bytes("12345678"), 10s));
  auto over = HandoffClient::connect(socket_path(), 1s);
  ASSERT_TRUE(over);
  const auto sent = over->send(links::kHandoffKind, bytes("123456789"), 10s);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "the running instance closed the connection without acknowledging");
  // The one message is that of 8 bytes; no shortened form of the longer one reached the handler.
  EXPECT_EQ(inbox.count(), 1u);
}

TEST_F(InstanceTransport, SenderGivesUpWhenTheReceiverNeverAnswers) {
  Inbox inbox;
  inbox.hold = true;
  auto server = HandoffServer::listen(socket_path(), inbox.handler());
  ASSERT_TRUE(server);
  auto client = HandoffClient::connect(socket_path(), 1s);
  ASSERT_TRUE(client);
  // The server has the message but the reply is held back, so the 200 ms run out. A timeout
  // therefore does not prove that the message was not received.
  const auto sent = client->send(links::kHandoffKind, bytes("/|x"), 200ms);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "hand-off not acknowledged in time");
  // The late acknowledgement goes to a closed peer and must not take the receiver down.
  ASSERT_EQ(inbox.wait_for(1), 1u);
  client = HandoffClient::connect(socket_path(), 1s);  // replaces (closes) the first connection
  ASSERT_TRUE(client);
  // The wait above guarantees that held[0] exists. Writing to a closed peer can raise SIGPIPE,
  // which ends a process by default, so surviving these calls is the point of the test.
  inbox.held[0]->acknowledge();
  inbox.held[0]->acknowledge();  // only the first one counts
}

// The silent peer connects first and never sends. A server that finished one connection before
// turning to the next would keep the talker waiting for its acknowledgement.
TEST_F(InstanceTransport, ASilentPeerDoesNotHoldUpOthers) {
  Inbox inbox;
  auto server = HandoffServer::listen(socket_path(), inbox.handler());
  ASSERT_TRUE(server);
  auto silent = HandoffClient::connect(socket_path(), 1s);
  ASSERT_TRUE(silent);
  auto talker = HandoffClient::connect(socket_path(), 1s);
  ASSERT_TRUE(talker);
  EXPECT_TRUE(talker->send(links::kHandoffKind, bytes("/|a"), 10s));
  EXPECT_EQ(inbox.count(), 1u);
}

TEST_F(InstanceTransport, IdlePeerIsDisconnected) {
  Inbox inbox;
  HandoffServerOptions options;
  options.idle_timeout = 50ms;
  auto server = HandoffServer::listen(socket_path(), inbox.handler(), options);
  ASSERT_TRUE(server);
  auto idle = HandoffClient::connect(socket_path(), 1s);
  ASSERT_TRUE(idle);
  // Ten times the idle limit, which leaves room for a slow machine.
  std::this_thread::sleep_for(500ms);  // well past the idle limit
  const auto sent = idle->send(links::kHandoffKind, bytes("/|late"), 10s);
  // The text of the error is left open, because a closed connection can show up while sending or
  // while waiting for the reply.
  EXPECT_FALSE(sent);
  EXPECT_EQ(inbox.count(), 0u);
}

TEST_F(InstanceTransport, TooManyConnectionsAreRefusedNotQueued) {
  Inbox inbox;
  HandoffServerOptions options;
  options.max_connections = 2;
  auto server = HandoffServer::listen(socket_path(), inbox.handler(), options);
  ASSERT_TRUE(server);
  std::vector<HandoffClient> silent;
  // These two connections send nothing and stay open in the vector, so they fill both places.
  for (int i = 0; i < 2; ++i) silent.push_back(*HandoffClient::connect(socket_path(), 1s));
  // The backlog keeps the order, so the server takes both before the third.
  auto third = HandoffClient::connect(socket_path(), 1s);
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->send(links::kHandoffKind, bytes("/|x"), 10s));
  // Destroying the clients closes their connections, which is what frees the places.
  silent.clear();
  // The server notices the hang-ups on its own time; a place frees up soon after.
  bool delivered = false;
  // A refused connection is closed for good, so each attempt opens a new one. The pauses add up to
  // 2 seconds at most before the test fails.
  for (int attempt = 0; attempt < 100 && !delivered; ++attempt) {
    auto fourth = HandoffClient::connect(socket_path(), 1s);
    ASSERT_TRUE(fourth);
    delivered = fourth->send(links::kHandoffKind, bytes("/|y"), 10s).has_value();
    if (!delivered) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(delivered);
  // The refused third client and any refused attempts left no trace in the inbox; the single
  // message is the one that was acknowledged.
  ASSERT_EQ(inbox.count(), 1u);
  EXPECT_EQ(inbox.messages[0].bytes, bytes("/|y"));
}

}  // namespace
}  // namespace fenmar::platform
