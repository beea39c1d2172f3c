#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>
#include <zelvor/analysis/dia/calibration/RobustLineFit.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Zelvor;

namespace
{
  // Calibrants on run RT = 0.998 * library RT + 40 with ~2 s scatter, and calibrants whose
  // best peak group is a wrong one, `offset_low`..`offset_high` s off the line either way.
  struct Calibrants
  {
    std::vector<std::pair<double, double>> points;
    std::vector<char> wrong;
  };

  Calibrants simulate(std::size_t good, std::size_t wrong, double offset_low, double offset_high)
  {
    std::mt19937 rng(7);
    std::normal_distribution<double> scatter(0.0, 2.0);
    std::uniform_real_distribution<double> library_rt(0.0, 1100.0), offset(offset_low, offset_high);
    Calibrants c;
    for (std::size_t i = 0; i < good + wrong; ++i)
    {
      const double x = library_rt(rng);
      const bool is_wrong = i >= good;
      const double off = is_wrong ? (i % 2 ? 1.0 : -1.0) * offset(rng) : scatter(rng);
      c.points.emplace_back(x, 0.998 * x + 40.0 + off);
      c.wrong.push_back(is_wrong);
    }
    return c;
  }
} // namespace

// Wrong calibrants within the RANSAC threshold (3% of a 1200 s run: 36 s) stay in a plain
// RANSAC fit and blow up the RT window; the robust fit leaves them out, and the window comes
// from the true calibrants' scatter.
TEST(RobustLineFit, WindowFromInliersWithManyOutliers)
{
  struct Case
  {
    std::size_t good, wrong;
    double offset_low, offset_high;
  };
  const Case cases[] = {
    {60, 12, 18.0, 31.0},  // a few near misses
    {40, 30, 18.0, 31.0},  // many near misses
    {40, 35, 50.0, 600.0}, // many gross misses, outside the threshold
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(testing::Message() << k.good << " good, " << k.wrong << " wrong at " << k.offset_low << "-"
                                    << k.offset_high << " s");
    const Calibrants c = simulate(k.good, k.wrong, k.offset_low, k.offset_high);
    const LineFit line = RobustLineFit::fit(c.points, 36.0, 1000, 10);
    EXPECT_NEAR(line.slope, 0.998, 0.01);
    EXPECT_NEAR(line.intercept, 40.0, 2.0);
    EXPECT_NEAR(line.residual_scale, 2.0, 0.8);
    std::vector<double> residuals;
    std::size_t good_kept = 0;
    for (std::size_t i = 0; i < c.points.size(); ++i)
    {
      if (!line.inlier[i]) continue;
      EXPECT_FALSE(c.wrong[i]) << "wrong calibrant " << i << " kept";
      good_kept += !c.wrong[i];
      residuals.push_back(c.points[i].second - (line.slope * c.points[i].first + line.intercept));
    }
    EXPECT_GE(good_kept, k.good - 1);
    // quantile 0.99, factor 2: about 2 * 2 * 2.6 sd, far below 2 * 2 * 18 s.
    const double window = CalibrationWorkflow::rtWindowFromResiduals(residuals, 0.99, 2.0, 0.0);
    EXPECT_GT(window, 10.0);
    EXPECT_LT(window, 30.0);
  }
}

TEST(RobustLineFit, WindowQuantileFactorAndFloor)
{
  const std::vector<double> residuals = {-1.0, 2.0, -3.0, 4.0, 10.0};
  EXPECT_DOUBLE_EQ(CalibrationWorkflow::rtWindowFromResiduals(residuals, 1.0, 2.0, 0.0), 40.0);
  EXPECT_DOUBLE_EQ(CalibrationWorkflow::rtWindowFromResiduals(residuals, 0.8, 1.0, 0.0), 8.0);
  EXPECT_DOUBLE_EQ(CalibrationWorkflow::rtWindowFromResiduals(residuals, 0.8, 1.0, 30.0), 30.0);
  EXPECT_DOUBLE_EQ(CalibrationWorkflow::rtWindowFromResiduals({}, 0.99, 2.0, 30.0), 30.0);
  // Calibrants exactly on a line: only they are inliers, the window is the floor.
  std::vector<std::pair<double, double>> points;
  for (int x = 0; x < 8; ++x) points.emplace_back(x, 2.0 * x + 1.0);
  points.emplace_back(4.0, 30.0);
  const LineFit exact = RobustLineFit::fit(points, 50.0, 100, 2);
  EXPECT_EQ(exact.inlier, (std::vector<char>{1, 1, 1, 1, 1, 1, 1, 1, 0}));
  EXPECT_NEAR(exact.slope, 2.0, 1e-9);
}
