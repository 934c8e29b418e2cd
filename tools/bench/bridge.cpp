/*
 * Measures calls from a web page into fenmar-desktop over two transports and sets them beside the
 * web view's own transfers. bridge_benchmarks registers the routes for the page's settings, the
 * large file and the sink, then launches the program once per transport through run_transport. The
 * page does the timing and posts its samples, while this side reads the CPU time of the process
 * tree at each phase mark. The samples then become table rows, with goals and floors attached as
 * comparisons. A transport that fails still gets a row, and the other one is reported as usual.
 */
#include "tools/bench/bridge.h"

#include <iostream>
#include <map>

#include <fmt/format.h>

#include "tools/bench/process_tree.h"
#include "tools/bench/stats.h"

namespace fenmar::bench {
namespace {

constexpr double kGoalSmallP50Ms = 0.3;
constexpr double kGoalLargeMiBs = 100;
constexpr double kGoalLargeOfFloor = 0.5;  // within 2× of the web view's own fetch
constexpr std::size_t kMiB = 1024 * 1024;
// These sizes go to the page as large_sizes and are also the keys of the blobs. The progress line
// in bridge_benchmarks spells them out by hand, so change both together.
const std::vector<std::size_t> kLargeSizes = {kMiB, 8 * kMiB, 64 * kMiB};

struct Transport {
  std::string name;  // "POST", "native channel"
  std::string page;  // the local page that runs it
};

struct TransportResult {
  std::vector<double> small_ms;  // per-call time of each batch
  std::vector<double> floor_ms;
  double pipelined_calls = 0, pipelined_ms = 0;
  // Per size: "argument" (path|is_absolute), "both" (path|join), "fetch" and "upload" (the
  // web view's own fetch from and POST to the origin), each the milliseconds of its calls.
  std::map<std::size_t, std::map<std::string, std::vector<double>>> large_ms;
  // Keyed by the names the page announces: "small", or kind and byte count such as
  // "argument-1048576". The table looks phases up by exactly these strings, and a name that
  // doesn't match just leaves out its CPU row.
  std::map<std::string, double> phase_cpu_ms;  // CPU time of the program's tree in each phase of the page
};

// A value that is not an array gives no samples, and elements that are not numbers are dropped. A
// section missing from the report therefore reads as empty, and the run counts in the table cover
// only usable samples.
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
  // Without this, the "bridge" mark left by the previous transport would end the wait below at
  // once and pass for this run's report.
  bench.marks().clear();
  bench.origin().redirect_root_to("app://localhost/" + transport.page);
  e2e::Sandbox sandbox;
  e2e::AppProcess app(sandbox, display, program.launch_options(sandbox, options.session));
  // The page announces each phase; the CPU time of the tree is read at every boundary.
  std::optional<Mark> report;
  std::map<std::string, double> phase_cpu_ms;
  std::string phase;
  double phase_start_cpu = 0;
  // Each phase mark closes the phase before it and opens its own. If seq 0 opens "small" at 100 ms
  // of CPU time and seq 1 arrives at 340 ms, "small" is given 240 ms. The final "bridge" mark
  // closes the last phase. The timeout applies to each wait, not to the whole run, and when it
  // expires the report stays empty.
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
  // Runs on the timeout path too, so the program is stopped before the result is judged and before
  // the next transport is launched.
  kill_tree(app.pid());
  if (!report) {
    failure = fmt::format("no report from {} (standard error: {})", transport.page, app.stderr_text().substr(0, 400));
    return std::nullopt;
  }
  const auto& data = report->data;
  // One reported error discards the whole run, including any samples that came with it.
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
  // JSON object keys are strings, so a size arrives as "8388608" and is turned back into the
  // number used as key in large_ms. The keys must be decimal byte counts.
  for (const auto& [bytes, kinds] : large.items()) {
    if (!kinds.is_object()) continue;
    for (const auto& [kind, samples] : kinds.items()) result.large_ms[std::stoul(bytes)][kind] = numbers(samples);
  }
  return result;
}

std::vector<double> throughputs(std::size_t bytes, const std::vector<double>& ms) {
  std::vector<double> out;
  // For example, 8 MiB in 40 ms is 8 / 0.04 = 200 MiB/s. A time of zero gives 0 instead of a
  // division by zero.
  for (double m : ms) out.push_back(m > 0 ? static_cast<double>(bytes) / kMiB / (m / 1000.0) : 0);
  return out;
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  // The 0 for no samples also tells the caller to leave out the calls-per-second row.
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

}  // namespace

Table bridge_benchmarks(e2e::Display& display, BenchOrigin& bench, const Contender& program,
                        const BridgeOptions& options) {
  // The page takes its counts from here, so they agree with the table, which uses options.batch
  // again to work out the number of calls.
  bench.origin().on_get("/bench/bridge-config", [&options](const e2e::Request&) {
    return e2e::Response::json({{"warmup", options.warmup},
                                {"batches", options.batches},
                                {"batch", options.batch},
                                {"pipelined", options.pipelined},
                                {"large_sizes", kLargeSizes},
                                {"large_runs", options.runs}});
  });
  // The floor of the large payloads: a file of the origin, and a sink that answers with the
  // number of bytes it received (and drops them from the origin's log).
  auto blobs = std::make_shared<std::map<std::size_t, std::string>>();
  // The slash counts towards the size: for 1 MiB it is followed by 1048575 letters. The handler
  // shares ownership of the map, so the payloads live as long as the route does.
  for (std::size_t bytes : kLargeSizes) (*blobs)[bytes] = '/' + std::string(bytes - 1, 'a');
  bench.origin().on_get("/bench/blob", [blobs](const e2e::Request& request) {
    // A parameter that is missing, not a number or out of range leaves 0, which is no key of the
    // map, so the request ends in the 404.
    std::size_t bytes = 0;
    try {
      bytes = std::stoul(request.param("bytes").value_or("0"));
    } catch (const std::exception&) {
    }
    auto it = blobs->find(bytes);
    if (it == blobs->end()) return e2e::Response::text(404, "no such size");
    return e2e::Response{.content_type = "text/plain; charset=utf-8", .body = it->second};
  });
  bench.origin().on_post("/bench/sink", [&bench](const e2e::Request& request) {
    auto answer = e2e::Response::text(200, std::to_string(request.body.size()));
    bench.origin().clear_log();
    return answer;
  });
  const std::vector<Transport> transports = {{"POST", "bench-bridge.html"},
                                             {"native channel", "bench-bridge-native.html"}};
  std::cerr << fmt::format("bridge: {} × {} sequential calls, {} at once, {} runs of 1, 8 and 64 MiB, per transport\n",
                           options.batches, options.batch, options.pipelined, options.runs);
  // Both lists run parallel to transports: a failed run adds an empty result and its reason, so
  // one index i fits all three.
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
    // Counts batches, not calls. Each sample is already an average over a batch, so the p99 below
    // is a percentile of averages: one 10 ms call among 99 of 0.2 ms shows up as 0.298 ms.
    const int samples = static_cast<int>(r.small_ms.size());
    const std::string per = fmt::format("{}-call batches", options.batch);
    Figure p50{.benchmark = "bridge", .subject = subject, .measure = "small call round trip, p50 of " + per,
               .unit = "ms", .value = median(r.small_ms), .runs = samples};
    if (p50.value && faster == i) p50.comparisons.push_back(value_at_most(*p50.value, kGoalSmallP50Ms, "ms"));
    if (p50.value && !r.floor_ms.empty()) {
      // Inserted at the front so that the ratio to the floor comes before the goal.
      if (auto floor = median(r.floor_ms)) p50.comparisons.insert(p50.comparisons.begin(),
                                                                  ratio_at_most(*p50.value, *floor, "local file fetch"));
    }
    table.add(p50);
    table.add(Figure{.benchmark = "bridge", .subject = subject, .measure = "small call round trip, p99 of " + per,
                     .unit = "ms", .value = percentile(r.small_ms, 99), .runs = samples});
    if (auto cpu = r.phase_cpu_ms.find("small"); cpu != r.phase_cpu_ms.end() && samples > 0) {
      // With 200 batches of 50 calls, 1500 ms of CPU time is spread over 10000 calls and gives
      // 0.15 ms each.
      table.add(Figure{.benchmark = "bridge", .subject = subject, .measure = "small call, CPU time of the tree per call",
                       .unit = "ms", .value = cpu->second / (samples * options.batch), .runs = samples * options.batch});
    }
    if (const double m = mean(r.small_ms); m > 0) {
      // Uses the mean because a rate depends on the total time, slow batches included: 0.25 ms per
      // call is 4000 calls/s.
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
    for (const auto& [bytes, kinds] : r.large_ms) {
      const double mib = static_cast<double>(bytes) / kMiB;
      // Takes the first transport that has samples of this kind and size, so the native channel is
      // compared with the floor from the POST page. An empty result leaves the comparison out.
      auto floor_of = [&](const char* kind) -> std::optional<double> {
        // The floor is measured on the POST page only; the web view's fetch is the same on both.
        for (const auto& other : results) {
          if (!other) continue;
          auto size = other->large_ms.find(bytes);
          if (size == other->large_ms.end()) continue;
          if (auto samples = size->second.find(kind); samples != size->second.end() && !samples->second.empty())
            return median(throughputs(bytes, samples->second));
        }
        return std::nullopt;
      };
      struct Kind {
        const char* key;
        const char* what;
        const char* floor;
      };
      // A call with only a large argument is held against the upload, and one that also returns a
      // large result against the fetch. Throughput counts the payload once in both cases, even
      // where it travels both ways.
      const Kind shown[] = {{"argument", "argument (path|is_absolute)", "upload"},
                            {"both", "argument and result (path|join)", "fetch"}};
      for (const auto& kind : shown) {
        auto it = kinds.find(kind.key);
        if (it == kinds.end() || it->second.empty()) continue;
        const auto& ms = it->second;
        Figure large{.benchmark = "bridge", .subject = subject,
                     .measure = fmt::format("{:.0f} MiB {}", mib, kind.what), .unit = "MiB/s",
                     .value = median(throughputs(bytes, ms)), .runs = static_cast<int>(ms.size())};
        if (large.value) {
          if (auto floor = floor_of(kind.floor))
            large.comparisons.push_back(ratio_at_least(*large.value, *floor,
                                                       std::string("web view ") + kind.floor, kGoalLargeOfFloor));
          large.comparisons.push_back(value_at_least(*large.value, kGoalLargeMiBs, "MiB/s"));
        }
        if (auto time = median(ms)) large.note = fmt::format("{:.0f} ms per call", *time);
        table.add(large);
        if (auto cpu = r.phase_cpu_ms.find(fmt::format("{}-{}", kind.key, bytes)); cpu != r.phase_cpu_ms.end()) {
          const int calls = static_cast<int>(ms.size()) + 1;  // the page's warm-up call is inside the phase
          // With 5 samples there are 6 calls, so 960 ms for the 8 MiB phase is 960 / 6 / 8 = 20 ms
          // per MiB.
          table.add(Figure{.benchmark = "bridge", .subject = subject,
                           .measure = fmt::format("{:.0f} MiB {}, CPU time of the tree per MiB", mib, kind.what),
                           .unit = "ms", .value = cpu->second / calls / mib, .runs = calls});
        }
      }
    }
  }
  // The web view's own transfers of the same sizes, beside which the bridge's are read.
  for (std::size_t i = 0; i < transports.size(); ++i) {
    // A second pass, so these reference rows follow the rows of both transports. A page that did
    // not measure these transfers adds none.
    if (!results[i]) continue;
    for (const auto& [bytes, kinds] : results[i]->large_ms) {
      const double mib = static_cast<double>(bytes) / kMiB;
      for (const auto& [key, what] : {std::pair{"fetch", "fetch of a file of the origin"},
                                      std::pair{"upload", "POST of as many bytes to the origin"}}) {
        auto it = kinds.find(key);
        if (it == kinds.end() || it->second.empty()) continue;
        Figure floor{.benchmark = "bridge", .subject = "web view (reference)",
                     .measure = fmt::format("{:.0f} MiB, {}", mib, what), .unit = "MiB/s",
                     .value = median(throughputs(bytes, it->second)), .runs = static_cast<int>(it->second.size())};
        if (auto time = median(it->second)) floor.note = fmt::format("{:.0f} ms per call", *time);
        table.add(floor);
        if (auto cpu = results[i]->phase_cpu_ms.find(fmt::format("{}-{}", key, bytes));
            cpu != results[i]->phase_cpu_ms.end()) {
          // Adds one for the warm-up call, as in the bridge rows, so both CPU figures are per MiB
          // on the same basis.
          const int calls = static_cast<int>(it->second.size()) + 1;
          table.add(Figure{.benchmark = "bridge", .subject = "web view (reference)",
                           .measure = fmt::format("{:.0f} MiB, {}, CPU time of the tree per MiB", mib, what),
                           .unit = "ms", .value = cpu->second / calls / mib, .runs = calls});
        }
      }
    }
  }
  return table;
}

}  // namespace fenmar::bench
