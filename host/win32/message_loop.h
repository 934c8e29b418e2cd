#pragma once
// The thread's message loop and a task queue that other threads feed. Tasks travel through a
// hidden message-only window: a posted window message also reaches the modal loops that the
// system runs while the user drags or sizes a window, where thread messages would be lost.
#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "support/core/error.h"

namespace fenmar::host::win32 {

class MessageLoop {
 public:
  // The message window belongs to the calling thread, which must run the loop.
  static Result<std::unique_ptr<MessageLoop>> create();
  ~MessageLoop();  // queued tasks that never ran are dropped
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Queues a task; tasks run on the loop's thread one by one, in the order they were posted.
  // Thread-safe.
  void post(std::function<void()> task);
  // Posts on_ready, then dispatches messages until quit(). A quit() before run() makes run()
  // return at once, without running on_ready.
  Result<void> run(std::function<void()> on_ready);
  // Ends run() once the message being handled (if any) is done. Thread-safe.
  void quit();

 private:
  MessageLoop() = default;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void wake();
  void run_one();

  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool wake_pending_ = false;
  std::atomic<bool> quit_{false};
};

}  // namespace fenmar::host::win32
