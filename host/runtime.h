#pragma once
// The asynchronous runtime: a small pool of worker threads for page commands and update work.
// Work that touches a window or a page posts back to the main loop (App::post).
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fenmar::host {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 2);
  // Finishes queued tasks, then joins. When the last owner lets go from inside a task (a page
  // call holding the last handle to the app), that worker is left to finish on its own.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);

 private:
  // Shared with the workers, so that a worker outliving the pool never touches freed memory.
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
  };
  static void work(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::thread> threads_;
};

}  // namespace fenmar::host
