/*
 * Sorts a copy of the samples and interpolates between the two order statistics around the
 * requested rank; the median is the 50th percentile.
 */
#include "tools/bench/stats.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fenmar::bench {

std::optional<double> percentile(std::span<const double> samples, double p) {
  if (samples.empty()) return std::nullopt;
  std::vector<double> sorted(samples.begin(), samples.end());
  std::sort(sorted.begin(), sorted.end());
  // Four samples at p = 50 give rank 1.5, halfway between sorted[1] and sorted[2]; a single sample
  // gives rank 0 for any percentile.
  const double rank = std::clamp(p, 0.0, 100.0) / 100.0 * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(rank));
  const auto above = static_cast<std::size_t>(std::ceil(rank));
  const double weight = rank - static_cast<double>(below);
  return sorted[below] + (sorted[above] - sorted[below]) * weight;
}

std::optional<double> median(std::span<const double> samples) { return percentile(samples, 50.0); }

}  // namespace fenmar::bench
