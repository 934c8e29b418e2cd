/*
 * Turns benchmark figures into text, judging each against its goals. The ratio and value helpers
 * build comparisons that hold both the goal's wording and its verdict, so printing recomputes
 * nothing. Both table writers take their rows from the same cell builder, which keeps the terminal
 * and Markdown output in step. Missing values, ratios and goals become a dash, a note or an empty
 * cell.
 */
#include "tools/bench/report.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace fenmar::bench {
namespace {

// The order is shared with cells(), and markdown() right-aligns columns 3 and 4 by position, so a
// moved column has to move in all three.
constexpr std::array<const char*, 8> kHeadings = {"Benchmark", "Subject", "Figure", "Median", "Runs",
                                                  "Ratio", "Goal", "Status"};

// Empty pieces are skipped, so a comparison without a ratio, goal or verdict leaves no stray
// separator. `part` is a plain function pointer, so the lambdas passed in cannot capture.
std::string joined(const Figure& figure, std::string (*part)(const Comparison&)) {
  std::string text;
  for (const auto& comparison : figure.comparisons) {
    std::string piece = part(comparison);
    if (piece.empty()) continue;
    text += text.empty() ? piece : "; " + piece;
  }
  return text;
}

std::string ratio_text(const Figure& figure) {
  return joined(figure, [](const Comparison& c) {
    return c.ratio ? fmt::format("{:.2f}× {}", *c.ratio, c.against) : std::string();
  });
}

std::string goal_text(const Figure& figure) {
  return joined(figure, [](const Comparison& c) { return c.goal; });
}

// Without a value the note takes the place of the verdict; with one it follows in parentheses, as
// in "met; MISSED (2 failed launch(es))".
std::string status_text(const Figure& figure) {
  if (!figure.value) return figure.note.empty() ? "no value" : figure.note;
  std::string status =
      joined(figure, [](const Comparison& c) { return c.met ? std::string(*c.met ? "met" : "MISSED") : std::string(); });
  if (!figure.note.empty()) status += status.empty() ? figure.note : " (" + figure.note + ")";
  return status;
}

std::array<std::string, 8> cells(const Figure& figure) {
  return {figure.benchmark,
          figure.subject,
          figure.measure,
          figure.value ? format_value(*figure.value, figure.unit) : "—",
          figure.runs > 0 ? std::to_string(figure.runs) : "",
          ratio_text(figure),
          goal_text(figure),
          status_text(figure)};
}

// Display width of UTF-8 text: code points, which is right for the symbols used here.
std::size_t width(const std::string& text) {
  // Bytes of the form 10xxxxxx continue a character, so the three bytes of "≤" count as one
  // column.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(),
                                                [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// The verdict uses the unrounded ratio: 0.752 against a goal of 0.75 prints as 0.75× and is still
// MISSED. A reference of zero or less gives ratio 0, which would pass an upper limit, hence the
// extra test on the reference.
Comparison ratio_at_most(double value, double reference, std::string against, std::optional<double> at_most) {
  Comparison comparison{.ratio = reference > 0 ? value / reference : 0, .against = std::move(against)};
  if (at_most) {
    comparison.goal = fmt::format("≤ {:.2f}×", *at_most);
    comparison.met = reference > 0 && *comparison.ratio <= *at_most;
  }
  return comparison;
}

Comparison value_at_most(double value, double limit, const std::string& unit) {
  return Comparison{.goal = "≤ " + format_value(limit, unit), .met = value <= limit};
}

Comparison value_at_least(double value, double limit, const std::string& unit) {
  return Comparison{.goal = "≥ " + format_value(limit, unit), .met = value >= limit};
}

Comparison ratio_at_least(double value, double reference, std::string against, std::optional<double> at_least) {
  Comparison comparison{.ratio = reference > 0 ? value / reference : 0, .against = std::move(against)};
  if (at_least) {
    comparison.goal = fmt::format("≥ {:.2f}×", *at_least);
    comparison.met = reference > 0 && *comparison.ratio >= *at_least;
  }
  return comparison;
}

std::string format_value(double value, const std::string& unit) {
  const double magnitude = std::fabs(value);
  const int decimals = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : magnitude >= 1 ? 2 : 3;
  return fmt::format("{:.{}f} {}", value, decimals, unit);
}

void Table::print(std::ostream& out) const {
  std::array<std::size_t, 8> widths{};
  for (std::size_t i = 0; i < kHeadings.size(); ++i) widths[i] = width(kHeadings[i]);
  for (const auto& figure : figures_) {
    auto row = cells(figure);
    // Every row is measured before the first is written, so the padding subtraction below, which
    // is unsigned, cannot wrap.
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
  }
  auto line = [&](const std::array<std::string, 8>& row) {
    std::string text;
    for (std::size_t i = 0; i < row.size(); ++i) {
      text += row[i];
      if (i + 1 < row.size()) text += std::string(widths[i] - width(row[i]) + 2, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  std::array<std::string, 8> headings;
  std::copy(kHeadings.begin(), kHeadings.end(), headings.begin());
  line(headings);
  std::string previous;
  for (const auto& figure : figures_) {
    // Groups come from neighbouring figures, so a benchmark's figures must be added together to
    // stay in one block.
    if (!previous.empty() && figure.benchmark != previous) out << '\n';
    previous = figure.benchmark;
    line(cells(figure));
  }
}

void Table::markdown(std::ostream& out) const {
  out << "|";
  for (const char* heading : kHeadings) out << ' ' << heading << " |";
  out << "\n|";
  for (std::size_t i = 0; i < kHeadings.size(); ++i) out << (i == 3 || i == 4 ? "---:|" : "---|");
  out << '\n';
  for (const auto& figure : figures_) {
    out << "|";
    for (auto cell : cells(figure)) {
      std::string escaped;
      // A bare pipe would end the Markdown cell early.
      for (char c : cell) escaped += c == '|' ? std::string("\\|") : std::string(1, c);
      out << ' ' << escaped << " |";
    }
    out << '\n';
  }
}

}  // namespace fenmar::bench
