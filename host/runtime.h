#pragma once
// The asynchronous runtime: a small pool of worker threads for page commands and update work.
// Work that touches a window or a page posts back to the main loop (App::post).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fenmar::host {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 2);
  ~Runtime();  // finishes queued tasks, then joins
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace fenmar::host
