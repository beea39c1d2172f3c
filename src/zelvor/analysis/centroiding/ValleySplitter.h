// Splitting of a one-dimensional intensity profile (a mobilogram, a hill over retention time) at
// its valleys.
#pragma once

#include <cstddef>
#include <vector>

namespace Zelvor::ValleySplitter
{
  // Splits [0, profile.size()) where the (moving-average) intensity times `valley_factor` is at
  // most the lower of the highest points on both sides; the deepest valley of a segment is cut
  // first, then both parts again. Cuts leave every part at least `min_segment` positions long.
  // `smoothing` is the half width of the moving average (0: none).
  // Returns the segment boundaries: 0, the cut positions, profile.size().
  std::vector<std::size_t> split(const std::vector<double>& profile, double valley_factor, int smoothing,
                                 std::size_t min_segment = 1);
} // namespace Zelvor::ValleySplitter
