/*
 * Passes log records to one replaceable sink, behind a level test. The level is an atomic read
 * without a lock, so rejected records stay cheap. The sink is shared by pointer under a mutex that
 * is held just to copy or swap it.
 */
#include "support/log/log.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace fenmar::log {
namespace {

std::atomic<Level> max_level_{Level::Off};

struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<const Sink> sink;
};

// Built on first use, so logging during another file's static initialisation finds a ready mutex.
SinkSlot& slot() {
  static SinkSlot instance;
  return instance;
}

}  // namespace

std::string_view name(Level level) {
  switch (level) {
    case Level::Off: return "OFF";
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

void set_max_level(Level level) { max_level_.store(level, std::memory_order_relaxed); }

Level max_level() { return max_level_.load(std::memory_order_relaxed); }

// Relies on the enum's order: with a maximum of Warn, Error and Warn pass and Info does not.
bool enabled(Level level) { return level != Level::Off && level <= max_level(); }

Sink set_sink(Sink sink) {
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::shared_ptr<const Sink> previous;
  {
    std::lock_guard lock(slot().mutex);
    previous = std::exchange(slot().sink, std::move(next));
  }
  return previous ? *previous : Sink{};
}

void emit(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  // This copy keeps the sink alive through the call even if set_sink replaces it meanwhile.
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(slot().mutex);
    sink = slot().sink;
  }
  // Called outside the lock, so that a sink may itself log or replace the sink.
  if (sink) (*sink)(Record{level, target, message});
}

}  // namespace fenmar::log
