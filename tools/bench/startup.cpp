#include "tools/bench/startup.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "tools/bench/process_tree.h"
#include "tools/bench/stats.h"

namespace fenmar::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct LaunchSample {
  double to_get_ms = 0;
  double to_load_ms = 0;
  double cpu_ms = 0;  // of the whole tree, read when the load report arrives
  TreeMemory memory;
};

struct Samples {
  std::vector<double> to_get_ms;
  std::vector<double> to_load_ms;
  std::vector<double> cpu_ms;
  std::vector<double> pss_mib;
  std::vector<double> processes;
  int failures = 0;
};

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string tail(const std::string& text, std::size_t lines) {
  std::size_t at = text.size();
  for (std::size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

std::optional<LaunchSample> launch_once(e2e::Display& display, BenchOrigin& bench, const Contender& contender,
                                        const StartupOptions& options) {
  bench.marks().clear();
  e2e::Sandbox sandbox;
  auto launch = contender.launch_options(sandbox, options.session);
  const auto epoch0 = std::chrono::system_clock::now();
  const auto start = Clock::now();
  auto app = std::make_unique<e2e::AppProcess>(sandbox, display, std::move(launch));
  const pid_t root = app->pid();
  auto get = bench.marks().wait("GET /", options.timeout);
  auto load = get ? bench.marks().wait("load", options.timeout) : std::nullopt;
  if (!get || !load) {
    std::cerr << fmt::format("  {}: no {} within {} s; its standard error ends with:\n{}\n", contender.name,
                             get ? "load report" : "GET /", options.timeout.count() / 1000,
                             tail(app->stderr_text(), 15));
    kill_tree(root);
    return std::nullopt;
  }
  LaunchSample sample;
  sample.cpu_ms = tree_cpu_ms(root);
  sample.to_get_ms = ms_between(start, get->at);
  // The page's own clock dates the load event; the report's arrival bounds it from above.
  sample.to_load_ms = ms_between(start, load->at);
  if (load->data.contains("at") && load->data["at"].is_number()) {
    const double epoch0_ms = std::chrono::duration<double, std::milli>(epoch0.time_since_epoch()).count();
    const double page = load->data["at"].get<double>() - epoch0_ms;
    if (page > 0 && page <= sample.to_load_ms + 1.0) sample.to_load_ms = page;
  }
  std::this_thread::sleep_until(load->at + options.settle);
  sample.memory = tree_memory(root);
  if (!kill_tree(root)) std::cerr << "  warning: some processes of " << contender.name << " survived SIGKILL\n";
  return sample;
}

void describe(const Contender& contender, int run, const LaunchSample& sample) {
  std::map<std::string, std::pair<double, int>> by_name;
  for (const auto& process : sample.memory.processes) {
    auto& [kib, count] = by_name[process.name];
    kib += process.pss_kib;
    ++count;
  }
  std::string parts;
  for (const auto& [name, entry] : by_name) {
    parts += fmt::format("{}{} {:.1f}", parts.empty() ? "" : ", ", entry.second > 1 ? fmt::format("{}×{}", entry.second, name) : name,
                         entry.first / 1024.0);
  }
  std::cerr << fmt::format("  {} #{}: GET / {:.0f} ms, load {:.0f} ms, CPU {:.0f} ms, PSS {:.1f} MiB over {} processes ({})\n",
                           contender.name, run, sample.to_get_ms, sample.to_load_ms, sample.cpu_ms, sample.memory.pss_mib(),
                           sample.memory.processes.size(), parts);
}

void record(Samples& samples, const LaunchSample& sample) {
  samples.to_get_ms.push_back(sample.to_get_ms);
  samples.to_load_ms.push_back(sample.to_load_ms);
  samples.cpu_ms.push_back(sample.cpu_ms);
  samples.pss_mib.push_back(sample.memory.pss_mib());
  samples.processes.push_back(static_cast<double>(sample.memory.processes.size()));
}

Figure figure(const std::string& benchmark, const Contender& contender, const std::string& measure,
              const std::string& unit, const std::vector<double>& values, int failures) {
  Figure out{.benchmark = benchmark, .subject = contender.name, .measure = measure, .unit = unit,
             .value = median(values), .runs = static_cast<int>(values.size())};
  if (failures > 0) out.note = fmt::format("{} failed launch(es)", failures);
  return out;
}

}  // namespace

Table startup_benchmarks(e2e::Display& display, BenchOrigin& bench, const std::vector<Contender>& contenders,
                         const StartupOptions& options) {
  std::vector<Samples> samples(contenders.size());
  std::cerr << "cold start and memory: one warm-up launch each, then " << options.runs << " rounds\n";
  for (const auto& contender : contenders) {
    if (auto sample = launch_once(display, bench, contender, options)) describe(contender, 0, *sample);
  }
  for (int round = 1; round <= options.runs; ++round) {
    // A different contender goes first in each round, so none always follows the same neighbour.
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(round)) % contenders.size();
      auto sample = launch_once(display, bench, contenders[i], options);
      if (!sample) {
        ++samples[i].failures;
        continue;
      }
      describe(contenders[i], round, *sample);
      record(samples[i], *sample);
    }
  }

  // The references' medians, and the faster of them for the cold-start goal.
  std::optional<double> surf_load, surf_get, surf_pss, surf_cpu, chromium_load, chromium_get, chromium_pss, chromium_cpu;
  std::string surf_name, chromium_name;
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    if (!contenders[i].reference) continue;
    const bool is_surf = contenders[i].name == "surf";
    (is_surf ? surf_load : chromium_load) = median(samples[i].to_load_ms);
    (is_surf ? surf_get : chromium_get) = median(samples[i].to_get_ms);
    (is_surf ? surf_pss : chromium_pss) = median(samples[i].pss_mib);
    (is_surf ? surf_cpu : chromium_cpu) = median(samples[i].cpu_ms);
    (is_surf ? surf_name : chromium_name) = contenders[i].name;
  }
  auto faster = [&](std::optional<double> a, std::optional<double> b) -> std::optional<std::pair<double, std::string>> {
    if (a && (!b || *a <= *b)) return std::pair{*a, surf_name};
    if (b) return std::pair{*b, chromium_name};
    return std::nullopt;
  };
  const auto faster_load = faster(surf_load, chromium_load);
  const auto faster_get = faster(surf_get, chromium_get);
  const auto leaner_cpu = faster(surf_cpu, chromium_cpu);

  Table table;
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    auto get = figure("cold start", contenders[i], "exec → GET /", "ms", samples[i].to_get_ms, samples[i].failures);
    if (!contenders[i].reference && get.value && faster_get)
      get.comparisons.push_back(ratio_at_most(*get.value, faster_get->first, faster_get->second + " (faster)"));
    table.add(get);
  }
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    auto load = figure("cold start", contenders[i], "exec → load event", "ms", samples[i].to_load_ms, samples[i].failures);
    if (!contenders[i].reference && load.value && faster_load)
      load.comparisons.push_back(ratio_at_most(*load.value, faster_load->first, faster_load->second + " (faster)", 0.9));
    table.add(load);
  }
  // Wall times stretch with the machine's load; the CPU the tree spent to get there much less.
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    auto cpu = figure("cold start", contenders[i], "CPU time of the tree, exec → load", "ms", samples[i].cpu_ms,
                      samples[i].failures);
    if (!contenders[i].reference && cpu.value && leaner_cpu)
      cpu.comparisons.push_back(ratio_at_most(*cpu.value, leaner_cpu->first, leaner_cpu->second + " (leaner)"));
    table.add(cpu);
  }
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    auto pss = figure("memory", contenders[i], fmt::format("tree PSS {} s after load", options.settle.count() / 1000.0),
                      "MiB", samples[i].pss_mib, samples[i].failures);
    if (auto processes = median(samples[i].processes)) {
      const std::string count = fmt::format("{:.0f} processes", *processes);
      pss.note = pss.note.empty() ? count : count + ", " + pss.note;
    }
    if (!contenders[i].reference && pss.value) {
      if (surf_pss) pss.comparisons.push_back(ratio_at_most(*pss.value, *surf_pss, surf_name, 0.8));
      if (chromium_pss) pss.comparisons.push_back(ratio_at_most(*pss.value, *chromium_pss, chromium_name, 0.6));
    }
    table.add(pss);
  }
  return table;
}

}  // namespace fenmar::bench
