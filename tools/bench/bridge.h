#pragma once
// The page bridge on a granted local page: a small call's round trip (latency and calls per
// second) and large results, over both transports, the POST to the ipc scheme and the native
// message channel.
#include <chrono>

#include "tests/e2e/harness/display.h"
#include "tools/bench/bench_origin.h"
#include "tools/bench/contenders.h"
#include "tools/bench/report.h"

namespace fenmar::bench {

struct BridgeOptions {
  int runs = 5;                 // runs of each large result
  int batches = 200;            // latency samples per transport
  int batch = 25;               // sequential calls per sample
  int pipelined = 1000;         // calls issued at once for the pipelined rate
  int warmup = 200;
  e2e::Environment session{};
  std::chrono::milliseconds timeout{600000};  // for each phase of the page (64 MiB calls are slow)
};

Table bridge_benchmarks(e2e::Display& display, BenchOrigin& origin, const Contender& program,
                        const BridgeOptions& options);

}  // namespace fenmar::bench
