#include "platform/thread.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace fenmar::platform {

namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> work;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  // A name makes the thread recognisable in a debugger or /proc; failing to set it is harmless.
  (void)pthread_setname_np(pthread_self(), start->name.c_str());
  start->work();
  return nullptr;
}

std::string os_error(int code) {
  char buffer[256] = {};
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

Result<void> run_on_thread(std::string_view name, std::size_t stack_size, std::function<void()> work) {
  ThreadStart start{std::string(name.substr(0, 15)), std::move(work)};
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0) return fail(os_error(rc));
  int rc = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attributes, thread_main, &start);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return fail(os_error(rc));
  if (int joined = pthread_join(thread, nullptr); joined != 0) return fail(os_error(joined));
  return {};
}

}  // namespace fenmar::platform
