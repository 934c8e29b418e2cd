#include "host/win32/message_loop.h"

#include "host/win32/hidden_window.h"
#include "platform/windows/win32.h"

namespace fenmar::host::win32 {

namespace {

constexpr wchar_t kClassName[] = L"FenmarDesktopTasks";
constexpr UINT kRunTask = WM_APP + 1;

}  // namespace

Result<std::unique_ptr<MessageLoop>> MessageLoop::create() {
  std::unique_ptr<MessageLoop> loop(new MessageLoop());
  auto window = create_hidden_window(kClassName, procedure, HiddenWindowKind::message_only, loop.get(), "task");
  if (!window) return std::unexpected(window.error());
  loop->window_ = *window;
  return loop;
}

MessageLoop::~MessageLoop() { destroy_hidden_window(window_); }

void MessageLoop::post(std::function<void()> task) {
  bool wake_now = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    wake_now = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake_now) wake();
}

void MessageLoop::wake() {
  // A full message queue refuses the post; the next post tries again.
  if (!::PostMessageW(window_, kRunTask, 0, 0)) {
    std::lock_guard lock(mutex_);
    wake_pending_ = false;
  }
}

// One task per message, the wake-up for the next one posted before it runs: a task that runs a
// nested loop (a modal dialog, the web view's start) still lets the tasks behind it run, in order.
void MessageLoop::run_one() {
  std::function<void()> task;
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      wake_pending_ = false;
      return;
    }
    task = std::move(queue_.front());
    queue_.pop_front();
    more = !queue_.empty();
    wake_pending_ = more;
  }
  if (more) wake();
  if (task) task();
}

Result<void> MessageLoop::run(std::function<void()> on_ready) {
  if (quit_) return {};
  post(std::move(on_ready));
  MSG message;
  while (!quit_) {
    BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) break;  // WM_QUIT
    if (got == -1) return fail("the message loop failed: " + platform::win32::last_error_text());
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return {};
}

void MessageLoop::quit() {
  quit_ = true;
  // Wakes GetMessageW when quit() comes from another thread; on the loop's thread the flag is
  // seen after the current message.
  ::PostMessageW(window_, WM_NULL, 0, 0);
}

LRESULT CALLBACK MessageLoop::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = hidden_window_owner<MessageLoop>(window);
  if (self && message == kRunTask) {
    self->run_one();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace fenmar::host::win32
