#include "tools/bench/bridge.h"

#include <iostream>
#include <map>

#include <fmt/format.h>

#include "tools/bench/process_tree.h"
#include "tools/bench/stats.h"

namespace fenmar::bench {
namespace {

constexpr double kGoalSmallP50Ms = 0.3;
constexpr std::size_t kMiB = 1024 * 1024;

struct Transport {
  std::string name;  // "POST", "native channel"
  std::string page;  // the local page that runs it
};

struct TransportResult {
  std::vector<double> small_ms;  // per-call time of each batch
  std::vector<double> floor_ms;
  double pipelined_calls = 0, pipelined_ms = 0;
  std::map<std::size_t, std::vector<double>> large_ms;
  std::map<std::string, double> phase_cpu_ms;  // CPU time of the program's tree in each phase of the page
};

std::vector<double> numbers(const nlohmann::json& array) {
  std::vector<double> out;
  if (!array.is_array()) return out;
  for (const auto& value : array) {
    if (value.is_number()) out.push_back(value.get<double>());
  }
  return out;
}

// One launch of fenmar-desktop whose main window lands on the transport's page.
std::optional<TransportResult> run_transport(e2e::Display& display, BenchOrigin& bench, const Contender& program,
                                             const Transport& transport, const BridgeOptions& options,
                                             std::string& failure) {
  bench.marks().clear();
  bench.origin().redirect_root_to("app://localhost/" + transport.page);
  e2e::Sandbox sandbox;
  e2e::AppProcess app(sandbox, display, program.launch_options(sandbox, options.session));
  // The page announces each phase; the CPU time of the tree is read at every boundary.
  std::optional<Mark> report;
  std::map<std::string, double> phase_cpu_ms;
  std::string phase;
  double phase_start_cpu = 0;
  for (int seq = 0;; ++seq) {
    auto mark = bench.marks().wait(
        [seq](const Mark& m) {
          return m.name == "bridge" || (m.name == "bridge-phase" && m.data.value("seq", -1) == seq);
        },
        options.timeout);
    if (!mark) break;
    const double cpu = tree_cpu_ms(app.pid());
    if (!phase.empty()) phase_cpu_ms[phase] = cpu - phase_start_cpu;
    if (mark->name == "bridge") {
      report = std::move(mark);
      break;
    }
    phase = mark->data.value("phase", "");
    phase_start_cpu = cpu;
  }
  kill_tree(app.pid());
  if (!report) {
    failure = fmt::format("no report from {} (standard error: {})", transport.page, app.stderr_text().substr(0, 400));
    return std::nullopt;
  }
  const auto& data = report->data;
  if (const auto errors = data.value("errors", nlohmann::json::array()); !errors.empty()) {
    failure = fmt::format("{}: {}", transport.page, errors.dump());
    return std::nullopt;
  }
  TransportResult result;
  result.phase_cpu_ms = std::move(phase_cpu_ms);
  result.small_ms = numbers(data.value("small", nlohmann::json()));
  result.floor_ms = numbers(data.value("floor", nlohmann::json()));
  const auto pipelined = data.value("pipelined", nlohmann::json::object());
  result.pipelined_calls = pipelined.value("calls", 0.0);
  result.pipelined_ms = pipelined.value("ms", 0.0);
  const auto large = data.value("large", nlohmann::json::object());
  for (const auto& [bytes, samples] : large.items()) {
    result.large_ms[std::stoul(bytes)] = numbers(samples);
  }
  return result;
}

std::vector<double> throughputs(std::size_t bytes, const std::vector<double>& ms) {
  std::vector<double> out;
  for (double m : ms) out.push_back(m > 0 ? static_cast<double>(bytes) / kMiB / (m / 1000.0) : 0);
  return out;
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

}  // namespace

Table bridge_benchmarks(e2e::Display& display, BenchOrigin& bench, const Contender& program,
                        const BridgeOptions& options) {
  bench.origin().on_get("/bench/bridge-config", [&options](const e2e::Request&) {
    return e2e::Response::json({{"warmup", options.warmup},
                                {"batches", options.batches},
                                {"batch", options.batch},
                                {"pipelined", options.pipelined},
                                {"large_sizes", {kMiB, 8 * kMiB}},
                                {"large_runs", options.runs}});
  });
  const std::vector<Transport> transports = {{"POST", "bench-bridge.html"},
                                             {"native channel", "bench-bridge-native.html"}};
  std::cerr << fmt::format("bridge: {} × {} sequential calls, {} at once, {} runs of 1 and 8 MiB, per transport\n",
                           options.batches, options.batch, options.pipelined, options.runs);
  std::vector<std::optional<TransportResult>> results;
  std::vector<std::string> failures;
  for (const auto& transport : transports) {
    std::string failure;
    results.push_back(run_transport(display, bench, program, transport, options, failure));
    failures.push_back(failure);
    if (!failure.empty()) std::cerr << "  " << failure << '\n';
  }

  // The goal holds the faster transport's median.
  std::optional<std::size_t> faster;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i]) continue;
    if (!faster || median(results[i]->small_ms) < median(results[*faster]->small_ms)) faster = i;
  }

  Table table;
  const std::string subject_prefix = "fenmar-desktop, ";
  for (std::size_t i = 0; i < transports.size(); ++i) {
    const std::string subject = subject_prefix + transports[i].name;
    if (!results[i]) {
      table.add(Figure{.benchmark = "bridge", .subject = subject, .measure = "small call",
                       .note = "pending: " + failures[i]});
      continue;
    }
    const auto& r = *results[i];
    const int samples = static_cast<int>(r.small_ms.size());
    const std::string per = fmt::format("{}-call batches", options.batch);
    Figure p50{.benchmark = "bridge", .subject = subject, .measure = "small call round trip, p50 of " + per,
               .unit = "ms", .value = median(r.small_ms), .runs = samples};
    if (p50.value && faster == i) p50.comparisons.push_back(value_at_most(*p50.value, kGoalSmallP50Ms, "ms"));
    if (p50.value && !r.floor_ms.empty()) {
      if (auto floor = median(r.floor_ms)) p50.comparisons.insert(p50.comparisons.begin(),
                                                                  ratio_at_most(*p50.value, *floor, "local file fetch"));
    }
    table.add(p50);
    table.add(Figure{.benchmark = "bridge", .subject = subject, .measure = "small call round trip, p99 of " + per,
                     .unit = "ms", .value = percentile(r.small_ms, 99), .runs = samples});
    if (auto cpu = r.phase_cpu_ms.find("small"); cpu != r.phase_cpu_ms.end() && samples > 0) {
      table.add(Figure{.benchmark = "bridge", .subject = subject, .measure = "small call, CPU time of the tree per call",
                       .unit = "ms", .value = cpu->second / (samples * options.batch), .runs = samples * options.batch});
    }
    if (const double m = mean(r.small_ms); m > 0) {
      table.add(Figure{.benchmark = "bridge", .subject = subject, .measure = "small calls one at a time",
                       .unit = "calls/s", .value = 1000.0 / m, .runs = samples});
    }
    if (r.pipelined_ms > 0) {
      table.add(Figure{.benchmark = "bridge", .subject = subject,
                       .measure = fmt::format("small calls, {:.0f} at once", r.pipelined_calls), .unit = "calls/s",
                       .value = r.pipelined_calls * 1000.0 / r.pipelined_ms, .runs = 1});
    }
    if (!r.floor_ms.empty()) {
      table.add(Figure{.benchmark = "bridge", .subject = "web view (reference)",
                       .measure = "fetch of a local content file, p50 of " + per, .unit = "ms", .value = median(r.floor_ms),
                       .runs = static_cast<int>(r.floor_ms.size())});
    }
    for (const auto& [bytes, ms] : r.large_ms) {
      Figure large{.benchmark = "bridge", .subject = subject,
                   .measure = fmt::format("{} MiB argument and result (path|join)", bytes / kMiB), .unit = "MiB/s",
                   .value = median(throughputs(bytes, ms)), .runs = static_cast<int>(ms.size())};
      if (auto time = median(ms)) large.note = fmt::format("{:.0f} ms per call", *time);
      table.add(large);
      if (auto cpu = r.phase_cpu_ms.find(fmt::format("large-{}", bytes)); cpu != r.phase_cpu_ms.end()) {
        const int calls = static_cast<int>(ms.size()) + 1;  // the page's warm-up call is inside the phase
        table.add(Figure{.benchmark = "bridge", .subject = subject,
                         .measure = fmt::format("{} MiB argument and result, CPU time of the tree per call", bytes / kMiB),
                         .unit = "ms", .value = cpu->second / calls, .runs = calls});
      }
    }
  }
  return table;
}

}  // namespace fenmar::bench
