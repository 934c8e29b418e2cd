#pragma once
// The program's diagnostic records: a level, a target and a text, handed to one optional sink.
// The maximum level starts at Off and the program installs no sink, so by default nothing is
// written; what a record would say is formatted only once its level has passed the maximum-level
// test, so that a disabled record costs one atomic load. This is the one piece of process-wide
// state outside the host: the level is an atomic, the sink sits behind a mutex.
#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace fenmar::log {

enum class Level { Off, Error, Warn, Info, Debug, Trace };

// "OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view name(Level level);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

using Sink = std::function<void(const Record&)>;

void set_max_level(Level level);
Level max_level();

// True when a record of `level` passes the maximum-level test; never for Off.
bool enabled(Level level);

// Installs `sink` (an empty function removes it) and returns the one it replaces. The sink may
// be called from any thread, and may still receive a record that was under way when it was
// replaced.
Sink set_sink(Sink sink);

// Hands a finished record to the sink, if its level passes and a sink is installed.
void emit(Level level, std::string_view target, std::string_view message);

template <class... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level)) return;
  emit(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace fenmar::log
