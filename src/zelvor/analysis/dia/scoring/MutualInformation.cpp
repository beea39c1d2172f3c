/*
 * Scores how strongly traces co-vary by the mutual information of rank bins. Each trace's points
 * in a window are ranked, with ties sharing the lowest rank, and cut into binCount equally filled
 * bins; the joint bin counts of a pair then give the information in bits. overPairs bins every
 * trace of a set once when all share a length, and otherwise calls between for each pair. The
 * scratch vectors are thread_local, so repeated calls on one thread reuse their buffers.
 */
#include <zelvor/analysis/dia/scoring/MutualInformation.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace Zelvor
{
  namespace
  {
    // Size of the fixed count arrays. binCount never returns more than this, so every bin index
    // stays inside them.
    constexpr std::size_t MAX_BINS = 8;

    // Bin of every point: rank (ties share the lowest) scaled to `bins` equally filled bins, into
    // `bin` (n values); `order` is scratch.
    void rankBins(const std::vector<double>& v, std::size_t from, std::size_t n, std::size_t bins,
                  std::vector<std::size_t>& order, std::size_t* bin)
    {
      order.resize(n);
      std::iota(order.begin(), order.end(), 0);
      std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return v[from + x] < v[from + y]; });
      std::size_t rank = 0;
      for (std::size_t k = 0; k < n; ++k)
      {
        // The rank moves to the sorted position only when the value changes, so tied values keep
        // the rank of their first member. Because rank < n, the bin stays below bins. Example:
        // values {3, 1, 1, 5} with 2 bins get ranks 2, 0, 0, 3, which give bins 1, 0, 0, 1.
        if (k > 0 && v[from + order[k]] != v[from + order[k - 1]]) rank = k;
        bin[order[k]] = rank * bins / n;
      }
    }

    // The information (bits) of the joint bin counts of two binned traces of n points.
    double information(const std::size_t* x, const std::size_t* y, std::size_t n, std::size_t bins)
    {
      std::array<double, MAX_BINS * MAX_BINS> joint{};
      std::array<double, MAX_BINS> px{}, py{};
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
          // Empty cells are skipped, since they would take the log of zero. A cell at independence
          // (c = px * py / n) adds nothing, so a flat trace, with every point in one bin, scores
          // 0.
          if (c > 0) mi += c / n * std::log2(c * n / (px[i] * py[j]));
        }
      return std::max(mi, 0.0);
    }

    // The last point of [from, to] two traces of these sizes share.
    std::size_t sharedEnd(std::size_t to, std::size_t a_size, std::size_t b_size)
    {
      // An empty trace counts as ending at 0, so size - 1 does not wrap around.
      return std::min({to, a_size ? a_size - 1 : 0, b_size ? b_size - 1 : 0});
    }
  } // namespace

  std::size_t MutualInformation::binCount(std::size_t points)
  {
    // Example: 20 points give round(sqrt(10)) = 3 bins; 200 points give 10, clamped to 8; 2 points
    // give 1, raised to 2.
    const auto bins = static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(points) / 2.0)));
    return std::clamp<std::size_t>(bins, 2, 8);
  }

  double MutualInformation::between(const std::vector<double>& a, const std::vector<double>& b, std::size_t from,
                                    std::size_t to)
  {
    to = sharedEnd(to, a.size(), b.size());
    // At least two shared points are needed, so a single point or a range that starts past the
    // shorter trace scores 0.
    if (a.empty() || b.empty() || to <= from) return 0.0;
    const std::size_t n = to - from + 1, bins = binCount(n);
    thread_local std::vector<std::size_t> order, x, y;
    x.resize(n);
    y.resize(n);
    rankBins(a, from, n, bins, order, x.data());
    rankBins(b, from, n, bins, order, y.data());
    return information(x.data(), y.data(), n, bins);
  }

  MutualInformation::PairMeans MutualInformation::overPairs(const std::vector<std::vector<double>>& traces,
                                                            const std::vector<double>& weights, std::size_t from,
                                                            std::size_t to)
  {
    PairMeans out;
    // Traces of one length (as those of an assay are) are binned once for all their pairs.
    const bool one_length = std::all_of(traces.begin(), traces.end(), [&](const std::vector<double>& t) {
      return t.size() == traces.front().size();
    });
    // Only the first trace bounds the range, which is enough because the shared binning is used
    // only when all lengths match.
    const std::size_t end = traces.empty() ? 0 : sharedEnd(to, traces.front().size(), traces.front().size());
    const bool binned = one_length && traces.size() > 1 && !traces.front().empty() && end > from;
    const std::size_t n = binned ? end - from + 1 : 0, bins = binned ? binCount(n) : 0;
    thread_local std::vector<std::size_t> order, bin;
    if (binned)
    {
      bin.resize(traces.size() * n);
      for (std::size_t i = 0; i < traces.size(); ++i) rankBins(traces[i], from, n, bins, order, bin.data() + i * n);
    }
    double sum = 0.0, weighted = 0.0, weight_sum = 0.0;
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < traces.size(); ++i)
      for (std::size_t j = i + 1; j < traces.size(); ++j)
      {
        const double mi = binned ? information(bin.data() + i * n, bin.data() + j * n, n, bins)
                                 : between(traces[i], traces[j], from, to);
        // Product weights apply only with exactly one weight per trace; otherwise every pair
        // weighs 1 and weighted equals mean.
        const double w = weights.size() == traces.size() ? weights[i] * weights[j] : 1.0;
        sum += mi;
        weighted += w * mi;
        weight_sum += w;
        ++pairs;
      }
    if (pairs == 0) return out;
    out.mean = sum / static_cast<double>(pairs);
    // With all weights zero, the result falls back to the plain mean instead of dividing by zero.
    out.weighted = weight_sum > 0 ? weighted / weight_sum : out.mean;
    return out;
  }
} // namespace Zelvor
