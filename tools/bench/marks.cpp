/*
 * Keeps a mutex-guarded log of named, timestamped events that one thread appends to while another
 * blocks until a matching one exists. Waiting scans the whole log, so earlier marks count until
 * clear() drops them.
 */
#include "tools/bench/marks.h"

namespace fenmar::bench {

void Marks::add(std::string name, nlohmann::json data) {
  // Read before taking the lock, so contention does not delay the stamp.
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    marks_.push_back(Mark{std::move(name), now, std::move(data)});
  }
  changed_.notify_all();
}

std::optional<Mark> Marks::wait(std::string_view name, std::chrono::milliseconds timeout,
                                const std::function<bool(const Mark&)>& accept) const {
  return wait([&](const Mark& mark) { return mark.name == name && (!accept || accept(mark)); }, timeout);
}

std::optional<Mark> Marks::wait(const std::function<bool(const Mark&)>& accept, std::chrono::milliseconds timeout) const {
  std::optional<Mark> found;
  std::unique_lock lock(mutex_);
  // Runs accept with the mutex held, so accept must not call back into this object.
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& mark : marks_) {
      if (accept(mark)) {
        found = mark;
        return true;
      }
    }
    return false;
  });
  return found;
}

void Marks::clear() {
  std::lock_guard lock(mutex_);
  marks_.clear();
}

}  // namespace fenmar::bench
