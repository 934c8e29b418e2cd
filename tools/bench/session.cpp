/*
 * Measures how the memory of a program's process tree changes over a scripted working session. The
 * page and this code take turns: the page reports marks, and the code answers through a state
 * route that moves from "wait" to "go" to "hide". Each run launches the program afresh, reads the
 * tree before the steps, after them and once the window has been hidden, then kills the tree. Runs
 * that complete are gathered into medians and growth percentages; runs that fail are logged and
 * left out. The runs share one state and one set of marks, so they must go one after another.
 */
#include "tools/bench/session.h"

#include <atomic>
#include <iostream>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "tools/bench/process_tree.h"
#include "tools/bench/stats.h"

namespace fenmar::bench {
namespace {

// A fraction, multiplied by 100 where it is used because the rows are in percent. It limits both
// the PSS and the anonymous memory growth.
constexpr double kGoalGrowth = 0.10;  // PSS after the session over PSS before it, less one

// "fenmar-desktop 52.9, WebKitWebProces 49.3, ...": the PSS of each process, in MiB.
std::string parts(const TreeMemory& memory) {
  std::string out;
  for (const auto& process : memory.processes)
    out += fmt::format("{}{} {:.1f}", out.empty() ? "" : ", ", process.name, process.pss_kib / 1024.0);
  return out;
}

// Filled step by step during a run and returned only when every phase was reached, so the zero
// defaults of a broken run never enter the medians.
struct SessionSample {
  double start_mib = 0, end_mib = 0, hidden_mib = 0;  // PSS
  double start_anonymous = 0, end_anonymous = 0;
  double seconds = 0;  // from the first step to the last
  std::string start_parts, end_parts, hidden_parts;
};

std::optional<SessionSample> run_once(e2e::Display& display, BenchOrigin& bench, const Contender& program,
                                      const SessionOptions& options, std::atomic<int>& state, std::string& failure) {
  // Both resets come before the launch: a mark left from the previous run would satisfy a wait at
  // once, and a state still at "hide" would be served to the new page.
  bench.marks().clear();
  state = 0;
  e2e::Sandbox sandbox;
  // Declared after the sandbox, so it is destroyed first and the folders outlive the program
  // object that was started in them.
  e2e::AppProcess app(sandbox, display, program.launch_options(sandbox, options.session));
  const pid_t root = app.pid();
  // Adds the page's own error report to the reason if one has arrived; the zero timeout means it
  // does not wait for one. The tree is killed here so that a failed run leaves no processes beside
  // the next.
  auto fail = [&](std::string why) -> std::optional<SessionSample> {
    auto error = bench.marks().wait("session-error", std::chrono::milliseconds(0));
    failure = error ? why + ": " + error->data.dump() : why;
    kill_tree(root);
    return std::nullopt;
  };
  // A session-error also ends the wait, so a broken page fails the run at once instead of using up
  // the timeout. Callers therefore have to check the name of the mark they get.
  auto wait = [&](const char* name, std::chrono::milliseconds timeout) {
    return bench.marks().wait([name](const Mark& m) { return m.name == name || m.name == "session-error"; }, timeout);
  };
  auto start = wait("session-start", std::chrono::milliseconds(60000));
  if (!start || start->name != "session-start") return fail("no session-start");
  // Lets memory settle after loading, so the first reading is not taken in the middle of start-up
  // work.
  std::this_thread::sleep_for(options.settle);
  SessionSample sample;
  const auto before = tree_memory(root);
  sample.start_mib = before.pss_mib();
  sample.start_anonymous = before.anonymous_mib();
  sample.start_parts = parts(before);
  // Taken just before the state changes, so the session time leaves out the settling pauses but
  // includes the page's delay in noticing "go".
  const auto began = std::chrono::steady_clock::now();
  state = 1;
  auto end = wait("session-end", options.timeout);
  if (!end || end->name != "session-end") return fail("no session-end");
  sample.seconds = std::chrono::duration<double>(end->at - began).count();
  std::this_thread::sleep_for(options.settle);
  const auto after = tree_memory(root);
  sample.end_mib = after.pss_mib();
  sample.end_anonymous = after.anonymous_mib();
  sample.end_parts = parts(after);
  // Set only after the second reading, so that hiding the window cannot affect the figure for the
  // end of the session.
  state = 2;
  auto hidden = wait("session-hidden", std::chrono::milliseconds(60000));
  if (!hidden || hidden->name != "session-hidden") return fail("the window was not hidden");
  std::this_thread::sleep_for(options.hidden);
  const auto hidden_memory = tree_memory(root);
  sample.hidden_mib = hidden_memory.pss_mib();
  sample.hidden_parts = parts(hidden_memory);
  kill_tree(root);
  return sample;
}

}  // namespace

Table session_benchmarks(e2e::Display& display, BenchOrigin& bench, const Contender& program,
                         const SessionOptions& options) {
  // The route handler holds its own share of the state, so the counter stays valid even if the
  // handler outlives this function.
  auto state = std::make_shared<std::atomic<int>>(0);
  bench.origin().redirect_root_to(e2e::TestOrigin::url("/session"));
  bench.origin().on_get("/bench/session/state", [state](const e2e::Request&) {
    static constexpr const char* kNames[] = {"wait", "go", "hide"};
    // The state indexes kNames directly; run_once stores only 0, 1 and 2, and a new phase needs a
    // name here as well.
    return e2e::Response::text(200, kNames[state->load()]);
  });
  const nlohmann::json config = {{"steps", options.steps},
                                 {"calls", options.calls},
                                 {"large_calls", options.large_calls},
                                 {"payload_bytes", options.payload_bytes},
                                 {"items", options.items}};
  bench.origin().on_get("/bench/session/config", [config](const e2e::Request&) { return e2e::Response::json(config); });
  std::cerr << fmt::format("working session: {} views (navigations and reloads), {} bridge calls each, then {} s in "
                           "the tray; {} run(s)\n",
                           options.steps, options.calls, options.hidden.count() / 1000, options.runs);
  std::vector<double> start, end, hidden, growth, hidden_ratio, seconds, anonymous_growth;
  std::string failure;
  // A failed run is skipped, not repeated, so the table's run count can be lower than the number
  // asked for.
  for (int run = 1; run <= options.runs; ++run) {
    auto sample = run_once(display, bench, program, options, *state, failure);
    if (!sample) {
      std::cerr << "  " << failure << '\n';
      continue;
    }
    std::cerr << fmt::format("  {} #{}: PSS {:.1f} MiB before ({}), {:.1f} MiB after {:.0f} s of session ({}), {:.1f} MiB "
                             "hidden ({})\n",
                             program.name, run, sample->start_mib, sample->start_parts, sample->end_mib, sample->seconds,
                             sample->end_parts, sample->hidden_mib, sample->hidden_parts);
    start.push_back(sample->start_mib);
    end.push_back(sample->end_mib);
    hidden.push_back(sample->hidden_mib);
    // Growth is worked out within each run: 200 MiB before and 215 after give 0.075, or 7.5 %. The
    // table shows the median of these, which can differ from the growth between the two median PSS
    // rows.
    growth.push_back(sample->end_mib / sample->start_mib - 1);
    anonymous_growth.push_back(sample->end_anonymous / sample->start_anonymous - 1);
    hidden_ratio.push_back(sample->hidden_mib / sample->start_mib - 1);
    seconds.push_back(sample->seconds);
  }
  Table table;
  const std::string subject = program.name;
  const int runs = static_cast<int>(start.size());
  // With no completed run the vectors are empty and there is no median to dereference below. The
  // single row carries the last run's failure as its note.
  if (runs == 0) {
    table.add(Figure{.benchmark = "session", .subject = subject, .measure = "tree PSS growth", .note = "pending: " + failure});
    return table;
  }
  // `calls` is per view, so 40 steps of 50 calls are reported as 2000 calls.
  const std::string views = fmt::format("{} views, {} calls", options.steps, options.steps * options.calls);
  table.add(Figure{.benchmark = "session", .subject = subject, .measure = "tree PSS before the first view", .unit = "MiB",
                   .value = median(start), .runs = runs});
  Figure after{.benchmark = "session", .subject = subject, .measure = "tree PSS after " + views, .unit = "MiB",
               .value = median(end), .runs = runs};
  if (auto s = median(seconds)) after.note = fmt::format("{:.0f} s of session", *s);
  table.add(after);
  Figure grew{.benchmark = "session", .subject = subject, .measure = "tree PSS growth over the session", .unit = "%",
              .value = *median(growth) * 100, .runs = runs};
  grew.comparisons.push_back(value_at_most(*grew.value, kGoalGrowth * 100, "%"));
  table.add(grew);
  Figure anonymous{.benchmark = "session", .subject = subject, .measure = "tree anonymous memory growth over the session",
                   .unit = "%",
             .value = *median(anonymous_growth) * 100, .runs = runs,
                   .note = "heaps only: not moved by other programs that map the same libraries"};
  anonymous.comparisons.push_back(value_at_most(*anonymous.value, kGoalGrowth * 100, "%"));
  table.add(anonymous);
  // This row has no goal. Its note is signed: 200 MiB before the session and 180 hidden read as
  // -10.0 %.
  table.add(Figure{.benchmark = "session", .subject = subject,
                   .measure = fmt::format("tree PSS after {} s hidden in the tray", options.hidden.count() / 1000),
                   .unit = "MiB", .value = median(hidden), .runs = runs,
                   .note = fmt::format("{:+.1f} % against before the session", *median(hidden_ratio) * 100)});
  return table;
}

}  // namespace fenmar::bench
