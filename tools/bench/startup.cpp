#include "tools/bench/startup.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "tools/bench/process_tree.h"
#include "tools/bench/stats.h"

namespace fenmar::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Goals, as ratios to the reference measured in the same invocation.
constexpr double kGoalStart = 0.75;          // cold and warm exec → load event, to surf's
constexpr double kGoalPssOfSurf = 0.80;      // tree PSS after load
constexpr double kGoalPssOfChromium = 0.60;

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
  if (text.empty()) return text;
  std::size_t at = text.size();
  for (std::size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

// One launch: in a fresh user's folders, or in `profile` (a warm start: the user's cache,
// storage and cookies of earlier launches are there). A launch in a profile is ended the way a
// user's program ends, so that it leaves the profile written for the next.
std::optional<LaunchSample> launch_once(e2e::Display& display, BenchOrigin& bench, const Contender& contender,
                                        const StartupOptions& options, const e2e::Sandbox* profile = nullptr) {
  bench.marks().clear();
  std::optional<e2e::Sandbox> fresh;
  if (!profile) fresh.emplace();
  const e2e::Sandbox& sandbox = profile ? *profile : *fresh;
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
  if (!(profile ? end_tree(root) : kill_tree(root))) std::cerr << "  warning: some processes of " << contender.name << " survived SIGKILL\n";
  return sample;
}

void describe(const Contender& contender, int run, const LaunchSample& sample, const char* kind = "") {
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
  std::cerr << fmt::format("  {}{} #{}: GET / {:.0f} ms, load {:.0f} ms, CPU {:.0f} ms, PSS {:.1f} MiB over {} processes ({})\n",
                           kind, contender.name, run, sample.to_get_ms, sample.to_load_ms, sample.cpu_ms, sample.memory.pss_mib(),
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

namespace {

// Runs one warm-up launch of each contender, then `runs` rounds in which every contender is
// launched once, a different one first in each round. With `profiles`, each contender always
// starts in its own profile (the warm-up launch makes it).
std::vector<Samples> rounds(e2e::Display& display, BenchOrigin& bench, const std::vector<Contender>& contenders,
                            const StartupOptions& options, const std::vector<std::unique_ptr<e2e::Sandbox>>* profiles) {
  std::vector<Samples> samples(contenders.size());
  const char* kind = profiles ? "warm " : "";
  auto profile = [&](std::size_t i) { return profiles ? (*profiles)[i].get() : nullptr; };
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    if (auto sample = launch_once(display, bench, contenders[i], options, profile(i)))
      describe(contenders[i], 0, *sample, kind);
  }
  for (int round = 1; round <= options.runs; ++round) {
    // A different contender goes first in each round, so none always follows the same neighbour.
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(round)) % contenders.size();
      auto sample = launch_once(display, bench, contenders[i], options, profile(i));
      if (!sample) {
        ++samples[i].failures;
        continue;
      }
      describe(contenders[i], round, *sample, kind);
      record(samples[i], *sample);
    }
  }
  return samples;
}

struct References {
  std::optional<double> surf, chromium;
  std::string surf_name, chromium_name;
};

References references(const std::vector<Contender>& contenders, const std::vector<Samples>& samples,
                      std::vector<double> Samples::*field) {
  References out;
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    if (!contenders[i].reference) continue;
    const bool is_surf = contenders[i].name == "surf";
    (is_surf ? out.surf : out.chromium) = median(samples[i].*field);
    (is_surf ? out.surf_name : out.chromium_name) = contenders[i].name;
  }
  return out;
}

// One row per contender; fenmar-desktop's rows hold the ratio to surf (with `goal`, if any)
// and to chromium.
void rows(Table& table, const std::string& benchmark, const std::string& measure, const std::string& unit,
          const std::vector<Contender>& contenders, const std::vector<Samples>& samples,
          std::vector<double> Samples::*field, std::optional<double> surf_goal, std::optional<double> chromium_goal,
          const std::string& suffix = "") {
  const auto refs = references(contenders, samples, field);
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    auto row = figure(benchmark, contenders[i], measure, unit, samples[i].*field, samples[i].failures);
    if (field == &Samples::pss_mib) {
      if (auto processes = median(samples[i].processes)) {
        const std::string count = fmt::format("{:.0f} processes", *processes);
        row.note = row.note.empty() ? count : count + ", " + row.note;
      }
    }
    if (!contenders[i].reference && row.value) {
      if (refs.surf) row.comparisons.push_back(ratio_at_most(*row.value, *refs.surf, refs.surf_name + suffix, surf_goal));
      if (refs.chromium)
        row.comparisons.push_back(ratio_at_most(*row.value, *refs.chromium, refs.chromium_name + suffix, chromium_goal));
    }
    table.add(row);
  }
}

}  // namespace

Table startup_benchmarks(e2e::Display& display, BenchOrigin& bench, const std::vector<Contender>& contenders,
                         const StartupOptions& options) {
  std::cerr << "cold start and memory: one warm-up launch each, then " << options.runs << " rounds\n";
  const auto cold = rounds(display, bench, contenders, options, nullptr);
  std::cerr << "warm start: one launch each makes its profile, then " << options.runs << " rounds in it\n";
  std::vector<std::unique_ptr<e2e::Sandbox>> profiles;
  for (std::size_t i = 0; i < contenders.size(); ++i) profiles.push_back(std::make_unique<e2e::Sandbox>());
  const auto warm = rounds(display, bench, contenders, options, &profiles);

  Table table;
  rows(table, "cold start", "exec → GET /", "ms", contenders, cold, &Samples::to_get_ms, {}, {});
  rows(table, "cold start", "exec → load event", "ms", contenders, cold, &Samples::to_load_ms, kGoalStart, {});
  // Wall times stretch with the machine's load; the CPU the tree spent to get there much less.
  rows(table, "cold start", "CPU time of the tree, exec → load", "ms", contenders, cold, &Samples::cpu_ms, {}, {});
  rows(table, "warm start", "exec → GET /", "ms", contenders, warm, &Samples::to_get_ms, {}, {});
  rows(table, "warm start", "exec → load event", "ms", contenders, warm, &Samples::to_load_ms, kGoalStart, {});
  rows(table, "warm start", "CPU time of the tree, exec → load", "ms", contenders, warm, &Samples::cpu_ms, {}, {});
  rows(table, "memory", fmt::format("tree PSS {} s after load", options.settle.count() / 1000.0), "MiB", contenders,
       cold, &Samples::pss_mib, kGoalPssOfSurf, kGoalPssOfChromium);
  return table;
}

}  // namespace fenmar::bench
