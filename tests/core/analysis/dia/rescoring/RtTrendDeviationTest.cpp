// RT deviation from a run's own trend: curvature the calibration's line misses is no deviation.
#include <zelvor/analysis/dia/rescoring/RtTrendDeviation.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Zelvor;
using RtTrendDeviation::PeakGroupRt;

namespace
{
  // The run's RT relation bends away from the line that expected the RTs: apex = expected + bend.
  double bend(double expected_rt) { return 0.0005 * (expected_rt - 900.0) * (expected_rt - 900.0) - 100.0; }

  // 1,600 confident peak groups on the curve of run 1, one a second, then the rows under test.
  std::vector<PeakGroupRt> curvedRun(std::vector<std::size_t>& confident)
  {
    std::vector<PeakGroupRt> rows;
    for (int i = 0; i < 1600; ++i)
    {
      const double expected = 100.0 + i;
      const double noise = (i % 5 - 2) * 3.0;
      rows.push_back({1, i, expected, expected + bend(expected) + noise});
      confident.push_back(rows.size() - 1);
    }
    return rows;
  }
} // namespace

TEST(RtTrendDeviation, MeasuresFromTheLocalTrendNotFromTheModel)
{
  std::vector<std::size_t> confident;
  std::vector<PeakGroupRt> rows = curvedRun(confident);
  struct Case
  {
    double expected_rt;
    double off_the_curve; // s
  };
  const Case cases[] = {{150.0, 0.0}, {900.0, 0.0}, {1650.0, 0.0}, {150.0, 120.0}, {900.0, -90.0}, {1650.0, 60.0}};
  const std::size_t first = rows.size();
  for (const Case& c : cases) rows.push_back({1, 5000, c.expected_rt, c.expected_rt + bend(c.expected_rt) + c.off_the_curve});
  const std::vector<double> deviation = RtTrendDeviation::deviations(rows, confident);
  for (std::size_t k = 0; k < std::size(cases); ++k)
  {
    SCOPED_TRACE(k);
    // The line's deviation at the ends is 180 s; from the trend only what lies off the curve counts.
    EXPECT_NEAR(deviation[first + k], std::abs(cases[k].off_the_curve), 12.0);
  }
}

TEST(RtTrendDeviation, OwnPrecursorLeftOutAndSparseRunsKeepTheModelDeviation)
{
  // Every confident peak group of precursor 7 sits 300 s off: it alone may not make that its trend.
  std::vector<PeakGroupRt> rows;
  std::vector<std::size_t> confident;
  for (int i = 0; i < 60; ++i)
  {
    rows.push_back({1, i % 30 == 7 ? 7 : 100 + i, 1000.0 + i, 1000.0 + i + (i % 30 == 7 ? 300.0 : 0.0)});
    confident.push_back(rows.size() - 1);
  }
  rows.push_back({1, 7, 1007.0, 1307.0});
  rows.push_back({2, 8, 1000.0, 1040.0}); // run 2 has no confident peak group
  rows.push_back({1, 9, std::nan(""), 1000.0});
  RtTrendDeviation::TrendConfig config;
  config.neighbours = 5;
  config.min_confident = 50;
  const std::vector<double> deviation = RtTrendDeviation::deviations(rows, confident, config);
  EXPECT_NEAR(deviation[60], 300.0, 1e-9);
  EXPECT_NEAR(deviation[61], 40.0, 1e-9);
  EXPECT_TRUE(std::isnan(deviation[62]));
  EXPECT_NEAR(deviation[0], 0.0, 1e-9);
}

TEST(RtTrendDeviation, WeighedOnlyWhereItFollowsTheRunBetterThanTheModel)
{
  std::vector<std::size_t> confident;
  const std::vector<PeakGroupRt> curved = curvedRun(confident);
  EXPECT_TRUE(RtTrendDeviation::followsBetter(curved, confident, RtTrendDeviation::deviations(curved, confident)));
  // The model follows the run: apex = expected + noise only.
  std::vector<PeakGroupRt> straight = curved;
  for (PeakGroupRt& row : straight) row.apex_rt = row.expected_rt + (row.apex_rt - row.expected_rt - bend(row.expected_rt));
  EXPECT_FALSE(
    RtTrendDeviation::followsBetter(straight, confident, RtTrendDeviation::deviations(straight, confident)));
}

// A peak group's deviation is its own whatever rows come before it: peak groups of one precursor
// one after another (the same expected RT, or another), of a confident precursor, of another run,
// each as measured alone beside the confident ones.
TEST(RtTrendDeviation, EachRowAsMeasuredAlone)
{
  std::vector<std::size_t> confident;
  const std::vector<PeakGroupRt> trend = curvedRun(confident);
  const std::vector<PeakGroupRt> tested = {
    {1, 5000, 400.0, 300.0}, {1, 5000, 400.0, 500.0}, {1, 5000, 400.5, 500.0}, {1, 5001, 400.5, 500.0},
    {1, 10, 110.0, 10.0},    {1, 10, 110.0, 50.0},    {2, 10, 110.0, 50.0},    {1, 10, 110.0, 50.0},
    {1, 12, 110.0, 50.0},    {1, 5002, std::nan(""), 5.0}, {1, 5002, 1200.0, 1500.0}};
  std::vector<PeakGroupRt> rows = trend;
  rows.insert(rows.end(), tested.begin(), tested.end());
  const std::vector<double> together = RtTrendDeviation::deviations(rows, confident);
  for (std::size_t k = 0; k < tested.size(); ++k)
  {
    std::vector<PeakGroupRt> alone = trend;
    alone.push_back(tested[k]);
    const double expected = RtTrendDeviation::deviations(alone, confident).back();
    const double got = together[trend.size() + k];
    EXPECT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected))) << "row " << k;
  }
}
