// Mutual information between two traces over a range of points: each trace's points are ranked
// (ties share a rank) and cut into equally filled bins, and the information (bits) of the joint
// bin counts is computed. It rewards any monotone dependence, not only a linear one; a flat
// trace (one bin) shares nothing with any other.
#pragma once

#include <cstddef>
#include <vector>

namespace Zelvor
{
  class MutualInformation
  {
  public:
    // Bins of each trace for `points` points: about the square root of half the points,
    // 2 to 8.
    static std::size_t binCount(std::size_t points);

    // Over the points [from, to] of both traces (to is clamped to the shorter one).
    static double between(const std::vector<double>& a, const std::vector<double>& b, std::size_t from, std::size_t to);

    // Mean over all pairs of traces and, with `weights` (one per trace), the mean weighted by the
    // product of a pair's weights; 0 for fewer than two traces.
    struct PairMeans
    {
      double mean = 0.0, weighted = 0.0;
    };
    static PairMeans overPairs(const std::vector<std::vector<double>>& traces, const std::vector<double>& weights,
                               std::size_t from, std::size_t to);
  };
} // namespace Zelvor
