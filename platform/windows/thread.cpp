// A thread with a stack of the asked size, waited for. (std::thread cannot choose its stack.)
#include "platform/thread.h"

#include <process.h>

#include <string>

#include "platform/windows/win32.h"

namespace fenmar::platform {
namespace {

struct ThreadStart {
  std::wstring name;
  std::function<void()> work;
};

unsigned __stdcall thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  // A name makes the thread recognisable in a debugger; failing to set it is harmless, and
  // systems before Windows 10 (1607) have no way to.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (auto set = reinterpret_cast<SetDescription>(
          reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription"))))
    (void)set(::GetCurrentThread(), start->name.c_str());
  start->work();
  return 0;
}

}  // namespace

Result<void> run_on_thread(std::string_view name, std::size_t stack_size, std::function<void()> work) {
  ThreadStart start{win32::widen(name), std::move(work)};
  // Reserve exactly this much address space for the stack, committed as it grows.
  uintptr_t handle = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), thread_main, &start,
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return fail(win32::error_text(::GetLastError()));
  HANDLE thread = reinterpret_cast<HANDLE>(handle);
  DWORD waited = ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  if (waited != WAIT_OBJECT_0) return fail(win32::last_error_text());
  return {};
}

}  // namespace fenmar::platform
