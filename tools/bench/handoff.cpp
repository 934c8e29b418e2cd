/*
 * Times second launches against an instance that stays up for the whole benchmark. Each round runs
 * /bin/true for the floor, then the program with a deep link, and then waits for two marks on the
 * bench origin: the request for the target page and that page's load report. Rounds after the
 * first feed parallel sample lists, whose medians become the table's figures. A failure ends the
 * loop, and the running instance is killed before the results are put together.
 */
#include "tools/bench/handoff.h"

#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "tools/bench/process_tree.h"
#include "tools/bench/stats.h"
#include "tools/bench/timed_run.h"

namespace fenmar::bench {
namespace {

// Upper limit for the median of the per-round differences between the second launch's time and the
// floor's, in milliseconds.
constexpr double kGoalBeyondFloorMs = 30.0;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Gives rows that carry a note and no value, so a benchmark without samples still shows up in the
// table.
Table pending(const std::string& why) {
  Table table;
  for (const char* measure : {"second launch: exec → exit", "second launch: exec → GET of the target page"}) {
    table.add(Figure{.benchmark = "hand-off", .subject = "fenmar-desktop", .measure = measure, .note = why});
  }
  return table;
}

}  // namespace

Table handoff_benchmarks(e2e::Display& display, BenchOrigin& bench, const Contender& program,
                         const HandoffOptions& options) {
  std::cerr << "hand-off: a running instance, then " << options.runs << " second launches with a deep link\n";
  // Waiting also matches marks already stored, so a "load" left from earlier would pass for the
  // first instance's own. This has to come before the launch.
  bench.marks().clear();
  e2e::Sandbox sandbox;
  auto first = std::make_unique<e2e::AppProcess>(sandbox, display, program.launch_options(sandbox, options.session));
  if (!bench.marks().wait("load", options.timeout)) {
    std::cerr << "  the first instance never reported its page; standard error:\n" << first->stderr_text() << '\n';
    kill_tree(first->pid());
    return pending("pending: the first instance did not load its page");
  }
  // The second launch gets exactly the first one's environment: same user, same runtime folder.
  const TimedRunOptions base{.env = first->environment(), .cwd = sandbox.home(), .timeout = options.timeout};

  // A counted round adds one entry to each of these lists, so the size of exit_ms is the run count
  // for all the figures.
  std::vector<double> floor_ms, exit_ms, beyond_ms, request_ms, load_ms, cpu_ms;
  std::string failure;
  // Round 0 warms the caches and is not counted.
  for (int round = 0; round <= options.runs && failure.empty(); ++round) {
    TimedRunOptions trivial = base;
    trivial.argv = {"/bin/true"};
    const auto floor = timed_run(trivial);

    // Marks are not cleared between rounds. The round number in the link is what tells this
    // round's request and load from those of earlier rounds.
    const std::string query = fmt::format("run={}", round);
    TimedRunOptions second = base;
    second.argv = {program.program.string(), "fenmar://bench/handoff?" + query};
    // Wall-clock time just before the launch, needed because the page's own "at" value is compared
    // with time since the epoch, while the marks use the steady clock.
    const auto epoch0 = std::chrono::system_clock::now();
    const auto run = timed_run(second);
    if (run.timed_out || run.exit_code != 0) {
      failure = run.timed_out ? "the second launch did not end" : fmt::format("the second launch exited with {}", run.exit_code);
      break;
    }
    // Accepts the query with or without its leading question mark: both "run=3" and "?run=3"
    // belong to round 3.
    auto same_run = [&](const Mark& mark) {
      return mark.data.value("query", "") == query || mark.data.value("query", "") == "?" + query;
    };
    auto request = bench.marks().wait("GET /handoff", options.timeout, same_run);
    // Waited for only once the request has been seen, so a hand-off that never arrives costs one
    // timeout and not two.
    auto load = request ? bench.marks().wait("handoff-load", options.timeout, same_run) : std::nullopt;
    if (!request || !load) {
      failure = request ? "the target page never reported its load" : "the running instance never requested the target page";
      break;
    }
    // Starts from the moment the report reached the origin, which includes the report's own way
    // there; the page's own time replaces it below when it is plausible.
    double to_load = ms_between(run.started, load->at);
    if (load->data.contains("at") && load->data["at"].is_number()) {
      const double page = load->data["at"].get<double>() -
                          std::chrono::duration<double, std::milli>(epoch0.time_since_epoch()).count();
      // The page's time must lie after the launch and at most 1 ms past the report's arrival. With
      // an arrival at 243 ms, a page time of 240 is taken, while -5 or 900, as a stepped wall
      // clock could give, leaves 243.
      if (page > 0 && page <= to_load + 1.0) to_load = page;
    }
    std::cerr << fmt::format("  #{}: /bin/true {:.1f} ms; second launch exits {:.1f} ms (CPU {:.1f} ms), "
                             "target GET {:.1f} ms, target load {:.1f} ms\n",
                             round, floor.milliseconds(), run.milliseconds(), run.cpu_ms,
                             ms_between(run.started, request->at), to_load);
    if (round > 0) {
      floor_ms.push_back(floor.milliseconds());
      exit_ms.push_back(run.milliseconds());
      // Subtracted within the round, so the median of these need not equal the difference of the
      // two medians. Floors 1, 2, 9 and exits 20, 12, 13 give 19, 10, 4 with median 10, while the
      // medians differ by 11.
      beyond_ms.push_back(run.milliseconds() - floor.milliseconds());
      request_ms.push_back(ms_between(run.started, request->at));
      load_ms.push_back(to_load);
      cpu_ms.push_back(run.cpu_ms);
    }
    // A sole deep link navigates twice (the facility's event, then the hand-off scan): let the
    // second navigation finish before the next launch.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (!first->running() && failure.empty()) failure = "the first instance ended during the hand-offs";
  kill_tree(first->pid());
  if (!failure.empty()) {
    std::cerr << "  " << failure << '\n';
    // Samples taken before the failure are kept. With five runs and a failure in round 3, the
    // figures rest on rounds 1 and 2 and a last row carries the reason; a failure in round 0 or 1
    // leaves only pending rows.
    if (exit_ms.empty()) return pending("pending: " + failure);
  }

  const int runs = static_cast<int>(exit_ms.size());
  Table table;
  const auto floor = median(floor_ms);
  table.add(Figure{.benchmark = "hand-off", .subject = "/bin/true", .measure = "exec → exit (the floor)", .unit = "ms",
                   .value = floor, .runs = runs});
  Figure exit{.benchmark = "hand-off", .subject = "fenmar-desktop", .measure = "second launch: exec → exit",
              .unit = "ms", .value = median(exit_ms), .runs = runs};
  // The medians are optional values, so the ratio is added only when both exist.
  if (floor && exit.value) exit.comparisons.push_back(ratio_at_most(*exit.value, *floor, "/bin/true"));
  table.add(exit);
  Figure beyond{.benchmark = "hand-off", .subject = "fenmar-desktop", .measure = "second launch: exit beyond the floor",
                .unit = "ms", .value = median(beyond_ms), .runs = runs};
  if (beyond.value) beyond.comparisons.push_back(value_at_most(*beyond.value, kGoalBeyondFloorMs, "ms"));
  table.add(beyond);
  table.add(Figure{.benchmark = "hand-off", .subject = "fenmar-desktop", .measure = "second launch: CPU time",
                   .unit = "ms", .value = median(cpu_ms), .runs = runs});
  table.add(Figure{.benchmark = "hand-off", .subject = "fenmar-desktop",
                   .measure = "second launch: exec → GET of the target page", .unit = "ms",
                   .value = median(request_ms), .runs = runs});
  table.add(Figure{.benchmark = "hand-off", .subject = "fenmar-desktop",
                   .measure = "second launch: exec → target page's load event", .unit = "ms",
                   .value = median(load_ms), .runs = runs});
  if (!failure.empty()) table.add(Figure{.benchmark = "hand-off", .subject = "fenmar-desktop", .measure = "runs", .note = failure});
  return table;
}

}  // namespace fenmar::bench
