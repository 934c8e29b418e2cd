#pragma once
// Order statistics of a benchmark's samples. Medians, not means: on a shared machine a single
// run stalled by a neighbour's compile must not move the figure.
#include <optional>
#include <span>

namespace fenmar::bench {

// The median of the samples, nullopt when there are none.
std::optional<double> median(std::span<const double> samples);

// The p-th percentile (0..100) by linear interpolation between closest ranks; nullopt when empty.
std::optional<double> percentile(std::span<const double> samples, double p);

}  // namespace fenmar::bench
