#pragma once
// Cold start and memory, measured on the same launches: exec → the origin's GET / → the page's
// load event, then the PSS of the whole process tree a few seconds after the load.
#include <chrono>
#include <vector>

#include "tests/e2e/harness/display.h"
#include "tools/bench/bench_origin.h"
#include "tools/bench/contenders.h"
#include "tools/bench/report.h"

namespace fenmar::bench {

struct StartupOptions {
  int runs = 5;                                  // measured launches per contender, after one warm-up
  std::chrono::milliseconds settle{3000};        // from the load event to the memory reading
  std::chrono::milliseconds timeout{60000};      // for the page's load report
  e2e::Environment session{};                    // shared by every launch (the session bus)
};

// contenders: fenmar-desktop first (and its variants), then the references.
Table startup_benchmarks(e2e::Display& display, BenchOrigin& origin, const std::vector<Contender>& contenders,
                         const StartupOptions& options);

}  // namespace fenmar::bench
