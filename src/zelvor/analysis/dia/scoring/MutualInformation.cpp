#include <zelvor/analysis/dia/scoring/MutualInformation.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Zelvor
{
  namespace
  {
    // Bin of every value by its rank; tied values share the bin of their first rank.
    std::vector<std::size_t> rankBins(const std::vector<double>& v, std::size_t from, std::size_t n, std::size_t bins)
    {
      std::vector<std::size_t> order(n);
      std::iota(order.begin(), order.end(), 0);
      std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return v[from + x] < v[from + y]; });
      std::vector<std::size_t> bin(n);
      std::size_t first_rank = 0;
      for (std::size_t r = 0; r < n; ++r)
      {
        if (r > 0 && v[from + order[r]] != v[from + order[r - 1]]) first_rank = r;
        bin[order[r]] = first_rank * bins / n;
      }
      return bin;
    }
  } // namespace

  double mutualInformation(const std::vector<double>& a, const std::vector<double>& b, std::size_t from, std::size_t to)
  {
    const std::size_t end = std::min({to + 1, a.size(), b.size()});
    if (end <= from + 1) return 0.0;
    const std::size_t n = end - from;
    const std::size_t bins = std::max<std::size_t>(2, static_cast<std::size_t>(std::sqrt(n / 2.0)));
    const auto ba = rankBins(a, from, n, bins), bb = rankBins(b, from, n, bins);
    std::vector<double> joint(bins * bins, 0.0), pa(bins, 0.0), pb(bins, 0.0);
    for (std::size_t i = 0; i < n; ++i)
    {
      joint[ba[i] * bins + bb[i]] += 1.0;
      pa[ba[i]] += 1.0;
      pb[bb[i]] += 1.0;
    }
    double mi = 0.0;
    for (std::size_t x = 0; x < bins; ++x)
      for (std::size_t y = 0; y < bins; ++y)
      {
        const double j = joint[x * bins + y];
        if (j > 0) mi += j / n * std::log2(j * n / (pa[x] * pb[y]));
      }
    return mi;
  }
} // namespace Zelvor
