#pragma once
// A session bus for the programs the benchmarks launch, as a desktop session has one. Without
// it every GTK program starts a bus of its own (and an accessibility bus), which a desktop user
// never pays for, and which outlive the program.
#include <memory>
#include <string>

#include "tests/e2e/harness/process.h"
#include "tests/e2e/harness/temp_dir.h"

namespace fenmar::bench {

class SessionBus {
 public:
  SessionBus();  // throws std::runtime_error when the bus does not come up
  // The value for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  e2e::TempDir dir_{"fenmar-bench-bus"};
  std::string address_;
  std::unique_ptr<e2e::ChildProcess> daemon_;
};

}  // namespace fenmar::bench
