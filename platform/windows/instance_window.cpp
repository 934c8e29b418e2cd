// The named mutex, the message window and WM_COPYDATA.
#include "platform/instance_window.h"

#include <algorithm>
#include <utility>

#include "platform/windows/win32.h"

namespace fenmar::platform {
namespace {

HANDLE as_handle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
HWND as_window(NativeHandle handle) { return reinterpret_cast<HWND>(handle); }

// Lives from just before the window's creation to its WM_DESTROY.
struct ReceiverContext {
  CopyDataReceiver receiver;
};

// The window owns its ReceiverContext through its user data: WM_CREATE stores the pointer that was
// passed to CreateWindowExW, WM_COPYDATA reads it back, and WM_DESTROY frees it.
LRESULT CALLBACK handoff_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_DESTROY: {
      // The slot is cleared before the delete, so a message handled later finds null and not a
      // freed pointer.
      auto* context = reinterpret_cast<ReceiverContext*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete context;
      return 0;
    }
    case WM_COPYDATA: {
      auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      auto* context = reinterpret_cast<ReceiverContext*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      if (data == nullptr || context == nullptr) return 1;
      std::span<const uint8_t> bytes;
      // A hand-off without data still reaches the receiver, as its kind with an empty span.
      if (data->lpData != nullptr) bytes = {static_cast<const uint8_t*>(data->lpData), data->cbData};
      // The bytes belong to the system and last only until this message returns, so a receiver
      // must copy what it wants to keep.
      context->receiver(static_cast<uint64_t>(data->dwData), bytes);
      return 1;
    }
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

// Asks for ownership at creation, which Windows grants only when the call makes the mutex. If the
// name is taken, the call still succeeds with a handle to the existing mutex, and only the last
// error tells the two cases apart.
Result<InstanceMutex> InstanceMutex::create(std::string_view name) {
  std::wstring wide = win32::widen(name);
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, wide.c_str());
  // Read at once, before any other call can overwrite it; it serves both the failure text and the
  // existed flag.
  const DWORD error = ::GetLastError();
  if (mutex == nullptr) return fail("cannot create the instance mutex: " + win32::error_text(error));
  return InstanceMutex(reinterpret_cast<NativeHandle>(mutex), error == ERROR_ALREADY_EXISTS);
}

// The source is left with kNoNativeHandle, so its destructor releases nothing and the mutex keeps
// one owner.
InstanceMutex::InstanceMutex(InstanceMutex&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoNativeHandle)), existed_(other.existed_) {}

InstanceMutex& InstanceMutex::operator=(InstanceMutex&& other) noexcept {
  if (this != &other) {
    // Gives up the mutex held so far before taking the other; the self-check above keeps an object
    // from releasing its own handle.
    release();
    handle_ = std::exchange(other.handle_, kNoNativeHandle);
    existed_ = other.existed_;
  }
  return *this;
}

InstanceMutex::~InstanceMutex() { release(); }

// Can be called repeatedly: the handle is reset at the end, and a reset or moved-from object
// returns at once.
void InstanceMutex::release() {
  if (handle_ == kNoNativeHandle) return;
  // Only the creator owns it; for an opened mutex the release fails harmlessly.
  if (!existed_) ::ReleaseMutex(as_handle(handle_));
  ::CloseHandle(as_handle(handle_));
  handle_ = kNoNativeHandle;
}

Result<std::unique_ptr<HandoffWindow>> HandoffWindow::create(std::string_view class_name, std::string_view title,
                                                             CopyDataReceiver receiver) {
  const std::wstring wide_class = win32::widen(class_name);
  const std::wstring wide_title = win32::widen(title);
  HINSTANCE module = ::GetModuleHandleW(nullptr);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;  // 80 bytes on 64-bit Windows
  window_class.style = 0;
  window_class.lpfnWndProc = handoff_window_procedure;
  window_class.hInstance = module;
  window_class.lpszClassName = wide_class.c_str();
  // A class that another window of this process registered already is fine to reuse.
  if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail("cannot register the hand-off window class: " + win32::last_error_text());

  // Raw because ownership passes to the window: after a successful creation, WM_DESTROY deletes
  // it.
  auto* context = new ReceiverContext{std::move(receiver)};
  // With no parent this is a top-level window, which FindWindowW in send_copy_data can find; a
  // message-only window would not be found. The extended styles keep it from being activated and
  // off the taskbar.
  HWND window = ::CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TRANSPARENT | WS_EX_LAYERED | WS_EX_TOOLWINDOW,
                                  wide_class.c_str(), wide_title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, module,
                                  context);
  if (window == nullptr) {
    // Saved before the delete, which might change the thread's last error.
    const DWORD error = ::GetLastError();
    delete context;  // never reached the window
    return fail("cannot create the hand-off window: " + win32::error_text(error));
  }
  ::SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
  return std::unique_ptr<HandoffWindow>(new HandoffWindow(reinterpret_cast<NativeHandle>(window)));
}

// DestroyWindow sends WM_DESTROY before it returns, so the receiver is gone when this ends.
// Windows lets only the thread that created the window destroy it.
HandoffWindow::~HandoffWindow() {
  if (window_ != kNoNativeHandle) ::DestroyWindow(as_window(window_));
}

// Serves the windows of the calling thread, so it must run on the thread that created the
// HandoffWindow. It ends at the deadline or once `done` returns true; an empty `done` leaves just
// the deadline. A zero duration handles what is queued and returns without waiting.
void pump_messages(std::chrono::milliseconds duration, const std::function<bool()>& done) {
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(duration.count());
  for (;;) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
      if (done && done()) return;
    }
    // With 120 ms left the wait is at most 50 ms; with 20 ms left it is at most 20. Returning here
    // once the end is reached also keeps the unsigned subtraction below from wrapping.
    const ULONGLONG now = ::GetTickCount64();
    if (now >= end) return;
    // Sent messages (WM_COPYDATA) are delivered inside this wait too. A short slice, so that a
    // condition that changes without a message is seen soon.
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 50)), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
    if (done && done()) return;
  }
}

HandoffDelivery send_copy_data(std::string_view class_name, std::string_view title, uint64_t kind,
                               std::span<const uint8_t> bytes) {
  // Class and title must both match those given to HandoffWindow::create; no_receiver means that
  // no such window was found.
  HWND window = ::FindWindowW(win32::widen(class_name).c_str(), win32::widen(title).c_str());
  if (window == nullptr) return HandoffDelivery::no_receiver;
  // The running instance brings its window to the front on a hand-off, which Windows refuses to
  // a process in the background unless the launch the user just started lets it.
  DWORD receiver = 0;
  if (::GetWindowThreadProcessId(window, &receiver) != 0 && receiver != 0) (void)::AllowSetForegroundWindow(receiver);
  // SendMessageW returns only after the other window has handled the message, so this struct and
  // the caller's bytes need to live no longer than the call.
  COPYDATASTRUCT data{};
  data.dwData = static_cast<ULONG_PTR>(kind);
  data.cbData = static_cast<DWORD>(bytes.size());
  data.lpData = const_cast<uint8_t*>(bytes.data());
  (void)::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  return HandoffDelivery::delivered;
}

}  // namespace fenmar::platform
