// Mutual information (bits) of two traces over a range of points: each trace's values are ranked
// and the ranks put into equally filled bins (about sqrt(n / 2) of them, at least 2), so the value
// depends on the order of the intensities, not on their scale.
#pragma once

#include <cstddef>
#include <vector>

namespace Zelvor
{
  // Points from..to (both included, clipped to the shorter trace); 0 for fewer than 2 points.
  double mutualInformation(const std::vector<double>& a, const std::vector<double>& b, std::size_t from,
                           std::size_t to);
} // namespace Zelvor
