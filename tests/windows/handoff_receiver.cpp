// A first instance for the two-process hand-off test: takes the program's guard (the real
// mutex and message window of the program's identifier) and writes every hand-off it
// receives to a file, one "cwd:" line, one "arg:" line per argument and "end".
//   handoff_receiver <output> <ready-file> <count> [--no-window | --when-free]
// With --no-window it holds the mutex only, as an instance that is still starting up. With
// --when-free it is ready at once and waits (at most a minute) until the running instance has
// ended before it takes the guard: the first instance after that one.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "app/config/identity.h"
#include "links/handoff_payload.h"
#include "links/instance_guard.h"
#include "platform/command_line.h"
#include "platform/instance_names.h"
#include "platform/instance_window.h"
#include "platform/windows/win32.h"

// A UTF-8 text as a path (Windows paths are UTF-16).
std::filesystem::path utf8_path(const std::string& text) { return std::u8string(text.begin(), text.end()); }

int main() {
  const auto args = fenmar::platform::command_line_arguments();
  if (args.size() < 4) return 2;
  const std::string output = args[1], ready = args[2];
  const int count = std::atoi(args[3].c_str());
  const bool with_window = !(args.size() > 4 && args[4] == "--no-window");
  if (args.size() > 4 && args[4] == "--when-free") {
    std::ofstream(utf8_path(ready)) << "ready\n";
    const std::wstring name =
        fenmar::platform::win32::widen(fenmar::platform::instance_names(fenmar::config::kAppIdentifier).mutex);
    for (int i = 0; i < 12'000; ++i) {
      HANDLE running = ::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
      if (!running) break;
      ::CloseHandle(running);
      ::Sleep(5);
    }
  }

  int received = 0;
  std::ofstream out(utf8_path(output), std::ios::binary);
  fenmar::links::InstanceGuard guard;
  std::optional<fenmar::platform::InstanceMutex> mutex_only;
  if (with_window) {
    guard = fenmar::links::take_instance_guard(fenmar::config::kAppIdentifier, {args[0]});
    if (guard.role != fenmar::links::InstanceGuard::Role::First || !guard.hold) return 3;
    guard.hold->serve({}, [&](fenmar::platform::HandoffMessage message, fenmar::platform::HandoffDone done) {
      if (auto handoff = fenmar::links::decode_handoff(message.kind, message.declared_length, message.bytes)) {
        out << "cwd:" << handoff->working_directory << "\n";
        for (const auto& arg : handoff->args) out << "arg:" << arg << "\n";
        out << "end\n";
        out.flush();
        ++received;
      }
      done();
    });
  } else {
    auto mutex = fenmar::platform::InstanceMutex::create(
        fenmar::platform::instance_names(fenmar::config::kAppIdentifier).mutex);
    if (!mutex || mutex->existed()) return 3;
    mutex_only = std::move(*mutex);
  }
  std::ofstream(utf8_path(ready)) << "ready\n";
  fenmar::platform::pump_messages(std::chrono::seconds(60), [&] { return received >= count; });
  // Give the next test a free name at once.
  guard.hold.reset();
  mutex_only.reset();
  return received >= count ? 0 : 5;
}
