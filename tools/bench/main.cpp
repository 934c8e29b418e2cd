// fenmar-bench: measures fenmar-desktop side by side with the programs a user would pick
// instead, in one invocation on one display, and prints medians with their ratios.
// tools/bench/run builds it with the program and calls it; see tools/bench/RESULTS.md.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/e2e/harness/display.h"
#include "tools/bench/bench_origin.h"
#include "tools/bench/bridge.h"
#include "tools/bench/contenders.h"
#include "tools/bench/handoff.h"
#include "tools/bench/report.h"
#include "tools/bench/session.h"
#include "tools/bench/session_bus.h"
#include "tools/bench/startup.h"

namespace fenmar::bench {
namespace {

constexpr std::string_view kUsage = R"(usage: fenmar-bench [options]
  --program PATH     the fenmar-desktop to measure, built for the origin https://127.0.0.1:47443
                     (default: the one of this build)
  --runs N           measured runs per contender (default 5)
  --only LIST        comma-separated sections: startup,handoff,bridge,session (default: all)
  --variant K=V      also measure fenmar-desktop with the environment variable K=V (repeatable)
  --also PATH        also measure this build of fenmar-desktop (start-up, memory, session; repeatable),
                     named after its folder: a lever against the program without it, in one invocation
  --markdown FILE    also write the table as Markdown
)";

// What the command line selects. Without the build's macro the program path starts empty, and
// run() then writes pending rows for it unless --program names one.
struct Options {
#ifdef FENMAR_BENCH_PROGRAM
  std::filesystem::path program = FENMAR_BENCH_PROGRAM;
#else
  std::filesystem::path program;
#endif
  int runs = 5;
  // run() looks these names up to decide which sections to execute.
  std::set<std::string> sections{"startup", "handoff", "bridge", "session"};
  std::vector<e2e::Environment> variants;
  std::vector<std::filesystem::path> also;
  std::filesystem::path markdown;
};

// Returns nothing for an unknown option, a missing value or a malformed one; main answers that
// with the usage text and exit code 2.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Takes the argument after the option and moves i onto it, so the loop does not read it again
    // as an option. At the end of the list it returns nothing, the condition that called it fails,
    // and the chain falls through to the final rejection.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    const std::string& arg = args[i];
    std::optional<std::string> v;
    // The name is compared first, so value() runs, and i advances, only for the option that
    // matched.
    if (arg == "--program" && (v = value())) {
      options.program = *v;
    } else if (arg == "--runs" && (v = value())) {
      try {
        // Throws when the text does not start with a number or the number does not fit an int;
        // both count as a usage error.
        options.runs = std::stoi(*v);
      } catch (const std::exception&) {
        return std::nullopt;
      }
      if (options.runs < 1) return std::nullopt;
    } else if (arg == "--only" && (v = value())) {
      // The list replaces the default sections instead of adding to them: "startup,bridge" leaves
      // just those two.
      options.sections.clear();
      std::stringstream list(*v);
      for (std::string name; std::getline(list, name, ',');) options.sections.insert(name);
    } else if (arg == "--variant" && (v = value())) {
      // Splits at the first equals sign, so "A=b=c" sets A to "b=c" and "A=" sets A to an empty
      // value, while "=x" is refused for lack of a name.
      const auto eq = v->find('=');
      if (eq == std::string::npos || eq == 0) return std::nullopt;
      // Built one pair at a time: a braced pair of strings would pick the map's range constructor.
      e2e::Environment variant;
      variant.emplace(v->substr(0, eq), v->substr(eq + 1));
      options.variants.push_back(std::move(variant));
    } else if (arg == "--also" && (v = value())) {
      options.also.push_back(*v);
    } else if (arg == "--markdown" && (v = value())) {
      options.markdown = *v;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Another build of fenmar-desktop, named after its folder.
Contender also(const std::filesystem::path& program) {
  Contender contender = fenmar(program);
  // A program at builds/lto/fenmar-desktop is shown as "fenmar-desktop (lto)", so builds in
  // folders of the same name would share a label.
  contender.name += " (" + program.parent_path().filename().string() + ")";
  return contender;
}

// Rows for figures of fenmar-desktop that could not be measured, so the table says so.
void add_pending(Table& table, const std::string& benchmark, const std::string& measure, const std::string& why) {
  table.add(Figure{.benchmark = benchmark, .subject = "fenmar-desktop", .measure = measure, .note = why});
}

// Runs the chosen sections one after another and gathers their rows in one table. The sections
// share the display and the session bus, but each makes its own bench origin, which is destroyed
// before the next section starts.
int run(const Options& options) {
  // Concerns only the main program. The start-up section still measures the --also builds and the
  // reference programs when this is false.
  const bool have_program = !options.program.empty() && std::filesystem::exists(options.program);
  const std::string missing = "pending: no fenmar-desktop to run";
  const std::filesystem::path pages = FENMAR_BENCH_PAGES_DIR;
  auto& display = e2e::Display::shared();
  // Declared ahead of the sections so that it outlives the launches that are handed its address.
  SessionBus bus;
  const e2e::Environment session = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
  Table table;

  if (options.sections.count("startup")) {
    BenchOrigin bench(pages);
    const std::string url = e2e::TestOrigin::url("/");
    std::vector<Contender> contenders;
    if (have_program) {
      contenders.push_back(fenmar(options.program));
      // A variant is the same binary with one more environment variable, measured as a contender
      // of its own.
      for (const auto& variant : options.variants) contenders.push_back(fenmar(options.program, variant));
    }
    for (const auto& other : options.also) contenders.push_back(also(other));
    contenders.push_back(surf(url));
    contenders.push_back(chromium_app(url));
    table.add(startup_benchmarks(display, bench, contenders, StartupOptions{.runs = options.runs, .session = session}));
    if (!have_program) {
      add_pending(table, "cold start", "exec → load event", missing);
      add_pending(table, "memory", "tree PSS", missing);
    }
  }

  if (options.sections.count("handoff")) {
    if (have_program) {
      BenchOrigin bench(pages);
      table.add(handoff_benchmarks(display, bench, fenmar(options.program),
                                   HandoffOptions{.runs = options.runs, .session = session}));
    } else {
      add_pending(table, "hand-off", "second launch: exec → exit", missing);
    }
  }

  if (options.sections.count("bridge")) {
    if (have_program) {
      BenchOrigin bench(pages);
      table.add(bridge_benchmarks(display, bench, fenmar(options.program),
                                  BridgeOptions{.runs = options.runs, .session = session}));
    } else {
      add_pending(table, "bridge", "small call round trip", missing);
    }
  }

  if (options.sections.count("session")) {
    if (have_program) {
      // The loop itself keeps the vector the lambda returns alive until it ends, so the reference
      // to each program stays valid.
      for (const auto& program : [&] {
             std::vector<Contender> programs{fenmar(options.program)};
             for (const auto& other : options.also) programs.push_back(also(other));
             return programs;
           }()) {
        // Made anew for each program, so the marks of one build's session cannot satisfy a wait in
        // the next one's.
        BenchOrigin origin(pages);
        // At most two runs here, whatever --runs asks for: 5 becomes 2, and 1 stays 1.
        table.add(session_benchmarks(display, origin, program,
                                     SessionOptions{.runs = std::min(options.runs, 2), .session = session}));
      }
    } else {
      add_pending(table, "session", "tree PSS growth", missing);
    }
  }

  std::cout << '\n';
  // Printed once all sections are done; an exception in one of them goes straight to main and no
  // table appears.
  table.print(std::cout);
  if (!options.markdown.empty()) {
    std::ofstream out(options.markdown);
    table.markdown(out);
  }
  return 0;
}

}  // namespace
}  // namespace fenmar::bench

// Exit codes: 0 after a complete run, 1 when an exception ends it, 2 for a bad command line.
int main(int argc, char** argv) {
  auto options = fenmar::bench::parse(argc, argv);
  if (!options) {
    std::cerr << fenmar::bench::kUsage;
    return 2;
  }
  try {
    return fenmar::bench::run(*options);
  } catch (const std::exception& error) {
    std::cerr << "fenmar-bench: " << error.what() << '\n';
    return 1;
  }
}
