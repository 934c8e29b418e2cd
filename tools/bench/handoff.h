#pragma once
// Hand-off: a second launch with a deep link while fenmar-desktop runs, from exec to its exit
// and to the running instance's request for the target page, against starting a trivial
// process (the floor).
#include <chrono>

#include "tests/e2e/harness/display.h"
#include "tools/bench/bench_origin.h"
#include "tools/bench/contenders.h"
#include "tools/bench/report.h"

namespace fenmar::bench {

struct HandoffOptions {
  int runs = 5;
  e2e::Environment session{};
  std::chrono::milliseconds timeout{60000};
};

Table handoff_benchmarks(e2e::Display& display, BenchOrigin& origin, const Contender& program,
                         const HandoffOptions& options);

}  // namespace fenmar::bench
