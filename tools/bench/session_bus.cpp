/*
 * Starts a private D-Bus daemon on a socket in a temporary folder and returns from construction
 * only once that socket exists.
 */
#include "tools/bench/session_bus.h"

#include <stdexcept>
#include <thread>

namespace fenmar::bench {

SessionBus::SessionBus() {
  const auto socket = dir_.path() / "bus";
  address_ = "unix:path=" + socket.string();
  // With --nofork the daemon stays the direct child, so daemon_ refers to the bus itself and can
  // be polled below.
  daemon_ = std::make_unique<e2e::ChildProcess>(e2e::SpawnOptions{
      .argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
      .env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", dir_.path().string()}},
      .stderr_path = dir_.path() / "dbus.log",
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(socket)) {
    if (daemon_->poll() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the benchmarks' session bus did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace fenmar::bench
