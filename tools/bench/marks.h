#pragma once
// Moments the test origin sees while a benchmark runs: a request for a page, a report a page
// sends. Each is stamped when the origin's handler runs, on the same clock as the launches.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fenmar::bench {

struct Mark {
  std::string name;  // "GET /", "GET /handoff", or the "name" of a report
  std::chrono::steady_clock::time_point at;
  nlohmann::json data;  // the report's body, or {"query": ...} for a request
};

class Marks {
 public:
  void add(std::string name, nlohmann::json data = nlohmann::json::object());
  // The first mark with this name for which `accept` holds (waits for it).
  std::optional<Mark> wait(std::string_view name, std::chrono::milliseconds timeout,
                           const std::function<bool(const Mark&)>& accept = {}) const;
  // The first mark for which `accept` holds, whatever its name (waits for it).
  std::optional<Mark> wait(const std::function<bool(const Mark&)>& accept, std::chrono::milliseconds timeout) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Mark> marks_;
};

}  // namespace fenmar::bench
