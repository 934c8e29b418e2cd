#pragma once
// The instance guard: keeps the program to one running instance per user session, and carries
// a later launch's hand-off message to the running instance. The objects behind it are the
// system's own (Linux: a locked file and a local socket, see instance.h; Windows: a named mutex
// and a message window, see instance_window.h); the message is opaque here: a kind tag and
// bytes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "support/core/error.h"

namespace fenmar::platform {

// How long a later launch waits for the running instance to take its hand-off, where the
// system lets it stop waiting (Linux; a Windows sender waits until the message is handled).
inline constexpr std::chrono::milliseconds kHandoffTimeout{5000};

// One received message: the kind tag, the payload length its sender declared, and the payload.
struct HandoffMessage {
  uint64_t kind = 0;
  uint32_t declared_length = 0;
  std::vector<uint8_t> bytes;  // declared_length bytes
};

// Lets the sender of one message go once the message is handled (a Linux sender waits for
// it). Callable from any thread; only the first call counts. Dropping it without a call tells
// the sender that nobody took its message, where the system can tell.
using HandoffDone = std::function<void()>;
// Runs a task on the main loop.
using MainLoopPost = std::function<void(std::function<void()>)>;
// Handles one message on the main loop.
using HandoffReceiver = std::function<void(HandoffMessage message, HandoffDone done)>;

// What a first instance holds: the instance objects and the channel of its hand-offs.
class InstanceHold {
 public:
  virtual ~InstanceHold() = default;
  // From now on each message that arrives is given to `receive` on the main loop (through
  // `post` where it arrives on another thread), those that came since the guard was taken
  // first, in the order they came. Called once, on the main loop.
  virtual void serve(MainLoopPost post, HandoffReceiver receive) = 0;
  // Stops receiving and lets the objects go, so that the next launch is the instance.
  // Idempotent; also done when the hold is destroyed.
  virtual void release() = 0;
};

struct InstanceGuard {
  enum class Role {
    HandedOff,    // another instance runs and took this launch's message: end with status 0
    First,        // this launch is the instance: `hold` holds the objects (null without them)
    Independent,  // no guard could be had, or nobody answered: run without one
  };
  Role role = Role::Independent;
  // First: the objects, receiving from the moment the guard was taken. Independent: what the
  // launch opened and keeps until it ends (the Windows mutex handle), or null.
  std::unique_ptr<InstanceHold> hold;
};

struct InstanceGuardOptions {
  std::chrono::milliseconds handoff_timeout = kHandoffTimeout;
  // The folder of the objects where the system keeps them in one (Linux: the lock and the
  // socket), when not the user's runtime folder; Windows names its objects in the logon session.
  std::function<Result<std::filesystem::path>()> folder;
};

// Takes the guard of `identifier`: the first launch keeps the objects and receives from now
// on; a later one sends the running instance `payload` with the kind tag `kind`. Failures are
// logged and leave an independent instance, never a failed start.
InstanceGuard take_instance_guard(std::string_view identifier, uint64_t kind, std::span<const uint8_t> payload,
                                  const InstanceGuardOptions& options = {});

}  // namespace fenmar::platform
