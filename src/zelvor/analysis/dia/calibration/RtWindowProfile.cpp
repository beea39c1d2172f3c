/*
 * Builds per-calibrant RT window nodes sorted by expected RT. fromResiduals gives each calibrant
 * the width that CalibrationWorkflow::rtWindowFromResiduals computes from the residuals of its
 * nearest neighbours in expected RT. centreOffsets pairs each calibrant's expected RT with its
 * centre offset.
 */
#include <zelvor/analysis/dia/calibration/RtWindowProfile.h>

#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>

#include <algorithm>
#include <numeric>

namespace Zelvor::RtWindowProfile
{
  std::vector<std::pair<double, double>> fromResiduals(const std::vector<double>& expected_rt,
                                                       const std::vector<double>& residuals, double quantile,
                                                       double factor, double floor)
  {
    // Entries of the longer vector beyond the shorter one's length are ignored.
    const std::size_t n = std::min(expected_rt.size(), residuals.size());
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return expected_rt[a] < expected_rt[b]; });
    // With fewer than NEIGHBOURS calibrants every node draws on all of them; for example, 6
    // calibrants give six nodes from the same six residuals.
    const std::size_t take = std::min(NEIGHBOURS, n);
    std::vector<std::pair<double, double>> nodes;
    nodes.reserve(n);
    std::vector<double> near;
    for (std::size_t i = 0; i < n; ++i)
    {
      // The `take` nearest form a run [left, left + take) of the sorted calibrants around i.
      std::size_t left = i, right = i + 1;
      const double at = expected_rt[order[i]];
      while (right - left < take)
      {
        // Grows the window one calibrant at a time toward the nearer side; a tie goes left, and at
        // either end the only open side is taken. Example: sorted RTs 10, 12, 15 with take 2 at
        // 12: the left gap is 2 and the right gap is 3, so 10 joins.
        const bool take_left =
          right == n || (left > 0 && at - expected_rt[order[left - 1]] <= expected_rt[order[right]] - at);
        take_left ? --left : ++right;
      }
      near.clear();
      for (std::size_t j = left; j < right; ++j) near.push_back(residuals[order[j]]);
      nodes.emplace_back(at, CalibrationWorkflow::rtWindowFromResiduals(near, quantile, factor, floor));
    }
    return nodes;
  }

  std::vector<std::pair<double, double>> centreOffsets(const std::vector<double>& expected_rt,
                                                       const std::vector<double>& offsets)
  {
    std::vector<std::pair<double, double>> nodes;
    for (std::size_t i = 0; i < std::min(expected_rt.size(), offsets.size()); ++i)
      nodes.emplace_back(expected_rt[i], offsets[i]);
    // stable_sort keeps calibrants with equal expected RT in their input order.
    std::stable_sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return nodes;
  }
} // namespace Zelvor::RtWindowProfile
