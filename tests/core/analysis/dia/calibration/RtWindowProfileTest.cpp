// The RT window along the run: as wide as the residuals near each RT ask, read back by the extraction.
#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>
#include <zelvor/analysis/dia/calibration/RtWindowProfile.h>
#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Zelvor;

TEST(RtWindowProfile, NarrowWhereTheModelFitsWideWhereItDoesNot)
{
  // A line through a curve: residuals of 5 s in the middle of the run, up to 100 s at its ends.
  std::vector<double> expected, residuals;
  for (int i = 0; i < 100; ++i)
  {
    expected.push_back(100.0 + 16.0 * i);
    const double edge = std::abs(i - 49.5) / 49.5;
    residuals.push_back((i % 2 ? 1.0 : -1.0) * (5.0 + 95.0 * edge * edge * edge));
  }
  const auto nodes = RtWindowProfile::fromResiduals(expected, residuals, 0.99, 2.0, 10.0);
  ASSERT_EQ(nodes.size(), 100u);
  for (std::size_t i = 1; i < nodes.size(); ++i) EXPECT_LT(nodes[i - 1].first, nodes[i].first);
  // Full width 2 x factor x the largest residual of the 15 nearest calibrants.
  EXPECT_NEAR(nodes[0].second, 4.0 * 100.0, 1e-9);
  EXPECT_NEAR(nodes[99].second, 4.0 * 100.0, 1e-9);
  EXPECT_GT(nodes[50].second, 4.0 * 5.0);
  EXPECT_LT(nodes[50].second, 4.0 * 6.0);
  EXPECT_EQ(RtWindowProfile::fromResiduals(expected, residuals, 0.99, 2.0, 30.0)[50].second, 30.0); // the floor

  // Fewer calibrants than neighbours: every node has the width of all residuals.
  const auto few = RtWindowProfile::fromResiduals({300.0, 100.0, 200.0}, {10.0, -40.0, 5.0}, 0.99, 2.0, 0.0);
  ASSERT_EQ(few.size(), 3u);
  EXPECT_EQ(few[0].first, 100.0);
  for (const auto& node : few) EXPECT_NEAR(node.second, 160.0, 1e-9);
}

TEST(RtWindowProfile, ExtractionReadsTheWindowAtEachRt)
{
  ChromExtractParams params;
  params.rt_extraction_window = 300.0;
  EXPECT_EQ(params.rtWindowAt(500.0), 300.0); // no profile: one width
  params.rt_window_profile = {{100.0, 400.0}, {500.0, 60.0}, {900.0, 260.0}};
  struct Case
  {
    double rt, width;
  };
  // Interpolated between nodes, the end values beyond them, never wider than the run's window.
  for (const Case c : {Case{0.0, 300.0}, {500.0, 60.0}, {700.0, 160.0}, {400.0, 145.0}, {2000.0, 260.0}})
  {
    SCOPED_TRACE(c.rt);
    EXPECT_NEAR(params.rtWindowAt(c.rt), c.width, 1e-9);
  }
  // The window's centre: the expected RT without offsets, else moved by the offsets interpolated alike.
  EXPECT_EQ(params.rtWindowCentreAt(700.0), 700.0);
  params.rt_window_offsets = RtWindowProfile::centreOffsets({900.0, 100.0, 500.0}, {-40.0, 80.0, 0.0});
  for (const Case c : {Case{0.0, 80.0}, {300.0, 40.0}, {500.0, 0.0}, {700.0, -20.0}, {2000.0, -40.0}})
  {
    SCOPED_TRACE(c.rt);
    EXPECT_NEAR(params.rtWindowCentreAt(c.rt), c.rt + c.width, 1e-9);
  }
  // One window around the expected RT that holds every offset window.
  EXPECT_NEAR(params.rtWindowAroundExpected(), 300.0 + 2.0 * 80.0, 1e-9);
  params.rt_extraction_window = -1.0; // the whole run, whatever the profile
  EXPECT_EQ(params.rtWindowAt(500.0), -1.0);
  EXPECT_EQ(params.rtWindowCentreAt(500.0), 500.0);
  EXPECT_EQ(params.rtWindowAroundExpected(), -1.0);
}

TEST(RtWindowProfile, WindowQuantileFactorAndFloor)
{
  const std::vector<double> residuals = {-1.0, 2.0, -3.0, 4.0, 10.0};
  EXPECT_DOUBLE_EQ(CalibrationWorkflow::rtWindowFromResiduals(residuals, 1.0, 2.0, 0.0), 40.0);
  EXPECT_DOUBLE_EQ(CalibrationWorkflow::rtWindowFromResiduals(residuals, 0.8, 1.0, 0.0), 8.0);
  EXPECT_DOUBLE_EQ(CalibrationWorkflow::rtWindowFromResiduals(residuals, 0.8, 1.0, 30.0), 30.0);
  EXPECT_DOUBLE_EQ(CalibrationWorkflow::rtWindowFromResiduals({}, 0.99, 2.0, 30.0), 30.0);
}
