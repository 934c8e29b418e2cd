#pragma once
// Captures the diagnostic records written during a test (the facade is off by default).
#include <mutex>
#include <string>
#include <vector>

#include "support/log/log.h"

namespace fenmar::links::testing {

struct CapturedRecord {
  log::Level level;
  std::string target;
  std::string message;
  bool operator==(const CapturedRecord&) const = default;
};

inline void PrintTo(const CapturedRecord& r, std::ostream* os) {
  *os << log::name(r.level) << " " << r.target << ": " << r.message;
}

class LogCapture {
 public:
  LogCapture() {
    previous_level_ = log::max_level();
    log::set_max_level(log::Level::Trace);
    previous_sink_ = log::set_sink([this](const log::Record& r) {
      std::lock_guard lock(mutex_);
      records_.push_back({r.level, std::string(r.target), std::string(r.message)});
    });
  }
  ~LogCapture() {
    log::set_sink(previous_sink_);
    log::set_max_level(previous_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
  log::Level previous_level_;
  log::Sink previous_sink_;
};

}  // namespace fenmar::links::testing
