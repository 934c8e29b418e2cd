#pragma once
// The single-instance objects of Windows: a named mutex that the first instance of a logon
// session creates, and an invisible message window through which a later launch hands its
// command line over (WM_COPYDATA, answered on the thread that owns the window). Windows only;
// Linux has its equivalents in instance.h.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/instance.h"
#include "support/core/error.h"

namespace fenmar::platform {

// A named mutex of the session's namespace, created initially owned.
class InstanceMutex {
 public:
  // Creates or opens the mutex. existed() tells whether another process had it first; the
  // handle is kept either way, until release() or the end of the process.
  static Result<InstanceMutex> create(std::string_view name);

  InstanceMutex(InstanceMutex&& other) noexcept;
  InstanceMutex& operator=(InstanceMutex&& other) noexcept;
  InstanceMutex(const InstanceMutex&) = delete;
  InstanceMutex& operator=(const InstanceMutex&) = delete;
  ~InstanceMutex();  // release()

  bool existed() const { return existed_; }
  // Releases ownership (when we own it) and closes the handle. Idempotent.
  void release();

 private:
  InstanceMutex(NativeHandle handle, bool existed) : handle_(handle), existed_(existed) {}
  NativeHandle handle_ = kNoNativeHandle;
  bool existed_ = false;
};

// Called on the window's thread with each WM_COPYDATA: the kind tag (dwData) and the cbData
// bytes at lpData. The window answers 1 to the sender after the call returns.
using CopyDataReceiver = std::function<void(uint64_t kind, std::span<const uint8_t> bytes)>;

// The invisible message window of the first instance: a zero-size, transparent, layered tool
// window of its own class, never on screen or in the taskbar.
class HandoffWindow {
 public:
  // Registers the class and creates the window on the calling thread, which must dispatch its
  // messages (see pump_messages) for hand-offs to arrive.
  static Result<std::unique_ptr<HandoffWindow>> create(std::string_view class_name, std::string_view title,
                                                       CopyDataReceiver receiver);
  ~HandoffWindow();  // destroys the window; the receiver is freed with it
  HandoffWindow(const HandoffWindow&) = delete;
  HandoffWindow& operator=(const HandoffWindow&) = delete;

  NativeHandle handle() const { return window_; }

 private:
  explicit HandoffWindow(NativeHandle window) : window_(window) {}
  NativeHandle window_ = kNoNativeHandle;
};

// Dispatches the calling thread's window messages for at most `duration`, or until `done`
// says so (checked after each message).
void pump_messages(std::chrono::milliseconds duration, const std::function<bool()>& done = {});

enum class HandoffDelivery {
  delivered,    // the window was found and the message sent (its answer is not examined)
  no_receiver,  // no window of that class and title
};

// Finds the message window by class and title and sends it the bytes with the kind tag,
// synchronously: it returns once the receiver has handled them.
HandoffDelivery send_copy_data(std::string_view class_name, std::string_view title, uint64_t kind,
                               std::span<const uint8_t> bytes);

}  // namespace fenmar::platform
