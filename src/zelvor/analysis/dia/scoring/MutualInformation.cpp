#include <zelvor/analysis/dia/scoring/MutualInformation.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Zelvor
{
  namespace
  {
    // Bin of every point: rank (ties share the lowest) scaled to `bins` equally filled bins.
    std::vector<std::size_t> rankBins(const std::vector<double>& v, std::size_t from, std::size_t n, std::size_t bins)
    {
      std::vector<std::size_t> order(n);
      std::iota(order.begin(), order.end(), 0);
      std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return v[from + x] < v[from + y]; });
      std::vector<std::size_t> bin(n, 0);
      std::size_t rank = 0;
      for (std::size_t k = 0; k < n; ++k)
      {
        if (k > 0 && v[from + order[k]] != v[from + order[k - 1]]) rank = k;
        bin[order[k]] = rank * bins / n;
      }
      return bin;
    }
  } // namespace

  std::size_t MutualInformation::binCount(std::size_t points)
  {
    const auto bins = static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(points) / 2.0)));
    return std::clamp<std::size_t>(bins, 2, 8);
  }

  double MutualInformation::between(const std::vector<double>& a, const std::vector<double>& b, std::size_t from,
                                    std::size_t to)
  {
    to = std::min({to, a.size() ? a.size() - 1 : 0, b.size() ? b.size() - 1 : 0});
    if (a.empty() || b.empty() || to <= from) return 0.0;
    const std::size_t n = to - from + 1, bins = binCount(n);
    const auto x = rankBins(a, from, n, bins), y = rankBins(b, from, n, bins);
    std::vector<double> joint(bins * bins, 0.0), px(bins, 0.0), py(bins, 0.0);
    for (std::size_t i = 0; i < n; ++i)
    {
      joint[x[i] * bins + y[i]] += 1.0;
      px[x[i]] += 1.0;
      py[y[i]] += 1.0;
    }
    double mi = 0.0;
    for (std::size_t i = 0; i < bins; ++i)
      for (std::size_t j = 0; j < bins; ++j)
      {
        const double c = joint[i * bins + j];
        if (c > 0) mi += c / n * std::log2(c * n / (px[i] * py[j]));
      }
    return std::max(mi, 0.0);
  }

  MutualInformation::PairMeans MutualInformation::overPairs(const std::vector<std::vector<double>>& traces,
                                                            const std::vector<double>& weights, std::size_t from,
                                                            std::size_t to)
  {
    PairMeans out;
    double sum = 0.0, weighted = 0.0, weight_sum = 0.0;
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < traces.size(); ++i)
      for (std::size_t j = i + 1; j < traces.size(); ++j)
      {
        const double mi = between(traces[i], traces[j], from, to);
        const double w = weights.size() == traces.size() ? weights[i] * weights[j] : 1.0;
        sum += mi;
        weighted += w * mi;
        weight_sum += w;
        ++pairs;
      }
    if (pairs == 0) return out;
    out.mean = sum / static_cast<double>(pairs);
    out.weighted = weight_sum > 0 ? weighted / weight_sum : out.mean;
    return out;
  }
} // namespace Zelvor
