#include "host/runtime.h"

namespace fenmar::host {

Runtime::Runtime(unsigned threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([state = state_] { work(state); });
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->ready.notify_all();
  const auto self = std::this_thread::get_id();
  for (auto& thread : threads_) {
    // A worker cannot join itself: it keeps the shared state alive and ends after the queue.
    if (thread.get_id() == self) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(task));
  }
  state_->ready.notify_one();
}

void Runtime::work(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(state->mutex);
      state->ready.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      // Queued work is finished before the pool stops, so no page call is left unanswered.
      if (state->queue.empty()) return;
      task = std::move(state->queue.front());
      state->queue.pop_front();
    }
    if (task) task();
  }
}

}  // namespace fenmar::host
