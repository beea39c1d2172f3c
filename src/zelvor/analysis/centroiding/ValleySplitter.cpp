/*
 * Cuts a one-dimensional profile at its valleys. It first smooths the profile with a moving
 * average. It then takes segments from a stack. For each one it finds the point lying furthest
 * below the lower of the highest points on its two sides, and cuts there if that ratio reaches
 * valley_factor. Both halves go back on the stack, and the cuts are sorted once at the end.
 */
#include <zelvor/analysis/centroiding/ValleySplitter.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace Zelvor::ValleySplitter
{
  std::vector<std::size_t> split(const std::vector<double>& profile, double valley_factor, int smoothing,
                                 std::size_t min_segment)
  {
    const std::size_t n = profile.size();
    const std::size_t half = static_cast<std::size_t>(std::max(smoothing, 0));
    min_segment = std::max<std::size_t>(min_segment, 1);
    std::vector<double> s(n);
    for (std::size_t i = 0; i < n; ++i)
    {
      // The averaging window shrinks at the ends: with smoothing 1, position 0 averages only
      // points 0 and 1.
      const std::size_t lo = i >= half ? i - half : 0;
      const std::size_t hi = std::min(n - 1, i + half);
      double sum = 0.0;
      for (std::size_t k = lo; k <= hi; ++k) sum += profile[k];
      s[i] = sum / static_cast<double>(hi - lo + 1);
    }
    std::vector<std::size_t> bounds{0};
    std::vector<std::pair<std::size_t, std::size_t>> pending{{0, n}};
    std::vector<double> left_max(n), right_max(n);
    while (!pending.empty())
    {
      const auto [lo, hi] = pending.back();
      pending.pop_back();
      // A segment shorter than 3 points, or too short for two parts of min_segment each, is final.
      if (hi - lo < 3 || hi - lo < 2 * min_segment) continue;
      left_max[lo] = s[lo];
      for (std::size_t i = lo + 1; i < hi; ++i) left_max[i] = std::max(left_max[i - 1], s[i]);
      right_max[hi - 1] = s[hi - 1];
      for (std::size_t i = hi - 1; i-- > lo;) right_max[i] = std::max(right_max[i + 1], s[i]);
      std::size_t best = 0;
      double best_ratio = 0.0;
      const std::size_t first = std::max(lo + 1, lo + min_segment);
      // A cut at i starts the right part, so [lo, i) and [i, hi) each keep at least min_segment
      // points and i is never an end of the segment.
      for (std::size_t i = first; i + 1 < hi && i + min_segment <= hi; ++i)
      {
        const double shoulder = std::min(left_max[i - 1], right_max[i + 1]);
        if (!(s[i] < shoulder)) continue;
        // Example: smoothed 10, 2, 10 gives shoulder 10 and ratio 5 in the middle, a cut for
        // valley_factor 1.3, and bounds 0, 1, 3. A valley at 0 or below counts as infinitely deep.
        const double ratio = s[i] > 0 ? shoulder / s[i] : std::numeric_limits<double>::infinity();
        if (ratio > best_ratio)
        {
          best_ratio = ratio;
          best = i;
        }
      }
      if (best == 0 || best_ratio < valley_factor) continue;
      bounds.push_back(best);
      pending.push_back({lo, best});
      pending.push_back({best, hi});
    }
    bounds.push_back(n);
    std::sort(bounds.begin(), bounds.end());
    return bounds;
  }
} // namespace Zelvor::ValleySplitter
