#pragma once
// A working session: fenmar-desktop on the application's page for a fixed count of
// navigations, reloads and bridge calls (tools/bench/pages/session.html), the PSS of its
// process tree before the first step, after the last and after the window has been hidden to
// the tray for a while. The growth over the session is the figure.
#include <chrono>

#include "tests/e2e/harness/app.h"
#include "tests/e2e/harness/display.h"
#include "tools/bench/bench_origin.h"
#include "tools/bench/contenders.h"
#include "tools/bench/report.h"

namespace fenmar::bench {

struct SessionOptions {
  int runs = 1;
  int steps = 40;          // views shown: every other one a reload, the rest navigations
  int calls = 50;          // bridge calls per view
  int large_calls = 2;     // of which carry a payload of payload_bytes
  int payload_bytes = 256 * 1024;
  int items = 300;         // list items rendered per view
  std::chrono::milliseconds settle{3000};         // before each memory reading
  std::chrono::milliseconds hidden{30000};        // in the tray before the last reading
  std::chrono::milliseconds timeout{600000};
  e2e::Environment session{};
};

Table session_benchmarks(e2e::Display& display, BenchOrigin& origin, const Contender& program,
                         const SessionOptions& options);

}  // namespace fenmar::bench
