#pragma once
// The table a benchmark run prints: one line per figure, with the median of its runs, the ratio
// to the reference measured in the same invocation and the goal it is held against.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fenmar::bench {

// A ratio to a reference and, when there is one, the goal it is held against. A goal on the
// value itself (e.g. "≤ 30 ms") has no ratio.
struct Comparison {
  std::optional<double> ratio{};  // figure / reference
  std::string against{};          // what the ratio is taken against, e.g. "chromium --app"
  std::string goal{};       // e.g. "≤ 0.90×"
  std::optional<bool> met{};
};

struct Figure {
  std::string benchmark;  // "cold start", "memory", ...
  std::string subject;    // "fenmar-desktop", "surf", "minisign -V", ...
  std::string measure;    // "exec → load event", "tree PSS", ...
  std::string unit{};     // "ms", "MiB", "MiB/s", "calls/s"
  std::optional<double> value{};  // the median (or the percentile the measure names)
  int runs = 0;                   // how many runs the value summarises
  std::vector<Comparison> comparisons{};
  std::string note{};             // why a value is missing, or what it depends on
};

class Table {
 public:
  void add(Figure figure) { figures_.push_back(std::move(figure)); }
  void add(const Table& other) { figures_.insert(figures_.end(), other.figures_.begin(), other.figures_.end()); }
  const std::vector<Figure>& figures() const { return figures_; }

  // Aligned plain text for a terminal.
  void print(std::ostream& out) const;
  // A Markdown table for RESULTS.md.
  void markdown(std::ostream& out) const;

 private:
  std::vector<Figure> figures_;
};

// value / reference for figures where less is better (times, memory); met when the ratio is at
// most `at_most`.
Comparison ratio_at_most(double value, double reference, std::string against, std::optional<double> at_most = {});
// value / reference for figures where more is better (throughputs); met when at least `at_least`.
Comparison ratio_at_least(double value, double reference, std::string against, std::optional<double> at_least = {});

// A goal on the value itself: met when it is at most `limit` (in the figure's unit).
Comparison value_at_most(double value, double limit, const std::string& unit);

// A goal on the value itself: met when it is at least `limit` (in the figure's unit).
Comparison value_at_least(double value, double limit, const std::string& unit);

// "812.4 ms", "1093 MiB/s": a value with as many decimals as its size deserves.
std::string format_value(double value, const std::string& unit);

}  // namespace fenmar::bench
