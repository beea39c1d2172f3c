/*
 * Per run, the finite apex-minus-expected offsets of the confident peak groups are sorted by
 * expected RT. Each row's trend is the median offset of its nearest such neighbours, and its
 * deviation is its own offset minus that trend. Rows are handled in parallel blocks; consecutive
 * rows of one run, precursor and expected RT reuse one lookup. followsBetter then tests whether
 * these deviations beat the model's on the confident rows.
 */
#include <zelvor/analysis/dia/rescoring/RtTrendDeviation.h>

#include <zelvor/base/Median.h>
#include <zelvor/base/ParallelFor.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace Zelvor::RtTrendDeviation
{
  namespace
  {
    struct TrendPoint
    {
      double expected_rt;
      double offset;
      // Kept so that localOffset can skip a row's own precursor.
      std::int64_t precursor;
    };

    // Median offset of the `count` points nearest to `at` (sorted by expected RT), leaving out
    // those of `precursor`.
    double localOffset(const std::vector<TrendPoint>& points, double at, std::int64_t precursor, std::size_t count,
                       std::vector<double>& scratch)
    {
      scratch.clear();
      auto right = static_cast<std::size_t>(
        std::lower_bound(points.begin(), points.end(), at,
                         [](const TrendPoint& p, double value) { return p.expected_rt < value; }) -
        points.begin());
      std::size_t left = right; // points [left, right) taken or skipped
      // Grows the window outwards from the insertion point, taking the nearer side and the left
      // one on ties; skipped points of the own precursor widen it. E.g. points at 10, 12 and 15
      // with `at` 13 take 12 (1 away) before 15 (2 away), then 15 before 10.
      while (scratch.size() < count && (left > 0 || right < points.size()))
      {
        const bool take_left =
          right == points.size() || (left > 0 && at - points[left - 1].expected_rt <= points[right].expected_rt - at);
        const TrendPoint& point = take_left ? points[--left] : points[right++];
        if (point.precursor != precursor) scratch.push_back(point.offset);
      }
      return medianInPlace(scratch, 0.0);
    }
  } // namespace

  std::vector<double> deviations(const std::vector<PeakGroupRt>& rows, const std::vector<std::size_t>& confident,
                                 const TrendConfig& config)
  {
    std::map<std::int64_t, std::vector<TrendPoint>> trend_of_run;
    for (const std::size_t r : confident)
    {
      const PeakGroupRt& row = rows[r];
      if (!std::isfinite(row.apex_rt) || !std::isfinite(row.expected_rt)) continue;
      trend_of_run[row.run].push_back({row.expected_rt, row.apex_rt - row.expected_rt, row.precursor});
    }
    for (auto& [run, points] : trend_of_run)
    {
      std::sort(points.begin(), points.end(),
                [](const TrendPoint& a, const TrendPoint& b) { return a.expected_rt < b.expected_rt; });
    }
    std::vector<double> result(rows.size(), std::numeric_limits<double>::quiet_NaN());
    // Rows in blocks on all cores; the peak groups of one precursor follow each other and share
    // their trend, which is looked up once for them.
    constexpr std::size_t ROWS_PER_BLOCK = 4096;
    parallelFor((rows.size() + ROWS_PER_BLOCK - 1) / ROWS_PER_BLOCK, [&](std::size_t block) {
      std::vector<double> scratch;
      const PeakGroupRt* last = nullptr; // the row `trend_offset` is of
      double trend_offset = 0.0;
      for (std::size_t r = block * ROWS_PER_BLOCK; r < std::min(rows.size(), (block + 1) * ROWS_PER_BLOCK); ++r)
      {
        const PeakGroupRt& row = rows[r];
        if (!std::isfinite(row.apex_rt) || !std::isfinite(row.expected_rt)) continue;
        const double offset = row.apex_rt - row.expected_rt;
        const auto trend = trend_of_run.find(row.run);
        // Unknown runs and runs below min_confident fall back to the model's deviation.
        if (trend == trend_of_run.end() || trend->second.size() < config.min_confident)
        {
          result[r] = std::abs(offset);
          continue;
        }
        // `last` points into `rows`, so it stays valid. It starts as null in each block, so every
        // block's first row looks its trend up anew.
        if (!last || last->run != row.run || last->precursor != row.precursor || last->expected_rt != row.expected_rt)
        {
          trend_offset = localOffset(trend->second, row.expected_rt, row.precursor, config.neighbours, scratch);
          last = &row;
        }
        result[r] = std::abs(offset - trend_offset);
      }
    });
    return result;
  }

  bool followsBetter(const std::vector<PeakGroupRt>& rows, const std::vector<std::size_t>& confident,
                     const std::vector<double>& deviations)
  {
    std::vector<double> from_model, from_trend;
    for (const std::size_t r : confident)
    {
      // Confident rows without a finite deviation count for neither median.
      if (!std::isfinite(deviations[r])) continue;
      from_model.push_back(std::abs(rows[r].apex_rt - rows[r].expected_rt));
      from_trend.push_back(deviations[r]);
    }
    if (from_model.empty()) return false;
    // E.g. trend median 0.5 and model median 0.7 give 0.6 <= 0.7: the trend follows better.
    return upperMedian(from_trend) * MIN_GAIN <= upperMedian(from_model);
  }
} // namespace Zelvor::RtTrendDeviation
