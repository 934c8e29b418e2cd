// The instance guard on Windows: the instance mutex and, made right after it, the message
// window. The window belongs to the thread that took the guard (the main thread), so hand-offs
// arrive whenever that thread dispatches messages, also while the program is still starting:
// until the instance serves, they wait in the window's inbox.
#include "platform/instance_guard.h"

#include <deque>
#include <optional>
#include <utility>

#include "platform/instance_names.h"
#include "platform/instance_window.h"
#include "support/log/log.h"

namespace fenmar::platform {
namespace {

constexpr std::string_view kLogTarget = "fenmar_desktop_lib";

// What the message window received before anyone served it, and whom to give the rest to.
// Touched on the window's thread only.
struct Inbox {
  std::deque<HandoffMessage> waiting;
  HandoffReceiver receive;

  void take(HandoffMessage message) {
    // The sender's message was answered when the window procedure returned: nothing to let go.
    if (receive) {
      receive(std::move(message), [] {});
    } else {
      waiting.push_back(std::move(message));
    }
  }
};

class MutexAndWindow final : public InstanceHold {
 public:
  MutexAndWindow(InstanceMutex mutex, std::unique_ptr<HandoffWindow> window, std::shared_ptr<Inbox> inbox)
      : mutex_(std::move(mutex)), window_(std::move(window)), inbox_(std::move(inbox)) {}
  ~MutexAndWindow() override { release(); }

  void serve(MainLoopPost, HandoffReceiver receive) override {
    if (!inbox_) return;
    // Messages arrive on this thread, the main loop's: no posting needed.
    inbox_->receive = std::move(receive);
    while (!inbox_->waiting.empty()) {
      auto message = std::move(inbox_->waiting.front());
      inbox_->waiting.pop_front();
      inbox_->receive(std::move(message), [] {});
    }
  }

  void release() override {
    if (mutex_) mutex_->release();
    window_.reset();
  }

 private:
  std::optional<InstanceMutex> mutex_;
  std::unique_ptr<HandoffWindow> window_;  // null when it could not be made
  std::shared_ptr<Inbox> inbox_;
};

// An independent instance keeps the mutex handle it opened until the process ends, so the
// instance that created it is not the only holder while both run.
class OpenedMutex final : public InstanceHold {
 public:
  explicit OpenedMutex(InstanceMutex mutex) : mutex_(std::move(mutex)) {}
  void serve(MainLoopPost, HandoffReceiver) override {}
  void release() override {}

 private:
  InstanceMutex mutex_;
};

}  // namespace

InstanceGuard take_instance_guard(std::string_view identifier, uint64_t kind, std::span<const uint8_t> payload,
                                  const InstanceGuardOptions&) {
  const auto names = instance_names(identifier);
  auto mutex = InstanceMutex::create(names.mutex);
  if (!mutex) {
    log::warn(kLogTarget, "single instance guard unavailable: {}", mutex.error().message);
    return {};
  }
  if (mutex->existed()) {
    if (send_copy_data(names.window_class, names.window_title, kind, payload) == HandoffDelivery::delivered)
      return {InstanceGuard::Role::HandedOff, nullptr};
    // The mutex exists but no window answers: keep the opened handle until we end.
    return {InstanceGuard::Role::Independent, std::make_unique<OpenedMutex>(std::move(*mutex))};
  }
  // The window right after the mutex: a later launch that finds the one finds the other, however
  // long the rest of the start-up takes.
  auto inbox = std::make_shared<Inbox>();
  auto window = HandoffWindow::create(names.window_class, names.window_title,
                                      [inbox](uint64_t message_kind, std::span<const uint8_t> bytes) {
                                        inbox->take({message_kind, static_cast<uint32_t>(bytes.size()),
                                                     std::vector<uint8_t>(bytes.begin(), bytes.end())});
                                      });
  std::unique_ptr<HandoffWindow> made;
  if (window) {
    made = std::move(*window);
  } else {
    // An instance without a message window still runs; it just receives no hand-off.
    log::warn(kLogTarget, "hand-off window unavailable: {}", window.error().message);
  }
  return {InstanceGuard::Role::First, std::make_unique<MutexAndWindow>(std::move(*mutex), std::move(made), inbox)};
}

}  // namespace fenmar::platform
