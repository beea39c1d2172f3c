// Smoothing, extrema and splitting of mass traces; integration of chromatographic peaks.
#include <zelvor/analysis/featurefinding/ElutionPeakDetection.h>
#include <zelvor/analysis/quantitation/PeakIntegrator.h>
#include <zelvor/base/Exception.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Zelvor;

namespace
{
  // Two Gaussian elution peaks (apex 20 s and 60 s) sampled every second.
  MassTrace twoPeaks()
  {
    // Index equals retention time (0 to 80 s), so maxima show up at indices 20 and 60. With sigma
    // 3 s, both Gaussians are nearly zero at 40 s, which leaves a deep valley.
    std::vector<Peak2D> peaks;
    for (int s = 0; s <= 80; ++s)
    {
      const double rt = s;
      peaks.push_back({rt, 500.0, 1e6 * std::exp(-0.5 * std::pow((rt - 20) / 3, 2)) + 5e5 * std::exp(-0.5 * std::pow((rt - 60) / 3, 2))});
    }
    return MassTrace(peaks);
  }
} // namespace

TEST(ElutionPeakDetection, ExtremaAndPeaks)
{
  MassTrace trace = twoPeaks();
  // Points lie 1 s apart, so the average cycle time is exactly 1.
  EXPECT_DOUBLE_EQ(trace.getAverageMS1CycleTime(), 1.0);
  ElutionPeakDetection detection;
  const int window = detection.windowSize(trace);
  EXPECT_EQ(window, 5);
  detection.smoothData(trace, window);
  ASSERT_EQ(trace.getSmoothedIntensities().size(), trace.size());
  std::vector<std::size_t> maxima, minima;
  // Integer division turns the window of 5 into a half-width of 2.
  detection.findLocalExtrema(trace, static_cast<std::size_t>(window / 2), maxima, minima);
  EXPECT_EQ(maxima, (std::vector<std::size_t>{20, 60}));
  ASSERT_EQ(minima.size(), 1u);
  // The valley is almost flat, so only a range for the minimum is checked.
  EXPECT_GT(minima[0], 30u);
  EXPECT_LT(minima[0], 50u);

  const auto peaks = detection.detectPeaks(trace);
  ASSERT_EQ(peaks.size(), 2u);
  EXPECT_NEAR(peaks[0].getCentroidMZ(), 500.0, 1e-9);
  // A width window that no peak fits removes both.
  Param p = detection.getParameters();
  // A Gaussian's FWHM is about 2.355 sigma, roughly 7.1 s here, well above 2, so both peaks are
  // rejected.
  p.setValue("max_fwhm", 2.0);
  detection.setParameters(p);
  // A fresh trace is used, because the first one was already smoothed.
  MassTrace again = twoPeaks();
  EXPECT_TRUE(detection.detectPeaks(again).empty());

  // The smoothed vector must match the trace length: 1 against 81.
  EXPECT_THROW(trace.setSmoothedIntensities({1.0}), Exception::IllegalArgument);
  // Retention times must not decrease, and 2.0 followed by 1.0 does.
  EXPECT_THROW(MassTrace({{2.0, 1.0, 1.0}, {1.0, 1.0, 1.0}}), Exception::IllegalArgument);
}

// Spectra sharing one retention time have no cycle time: the window is 1 instead of a division by zero.
TEST(ElutionPeakDetection, DuplicateRetentionTimes)
{
  MassTrace trace({{10.0, 500.0, 1.0}, {10.0, 500.0, 3.0}, {10.0, 500.0, 2.0}});
  EXPECT_EQ(trace.getAverageMS1CycleTime(), 0.0);
  ElutionPeakDetection detection;
  EXPECT_EQ(detection.windowSize(trace), 1);
  detection.smoothData(trace, detection.windowSize(trace));
  // A window of 1 leaves every intensity unchanged.
  EXPECT_EQ(trace.getSmoothedIntensities(), (std::vector<double>{1.0, 3.0, 2.0}));
}

TEST(PeakIntegrator, Types)
{
  MSChromatogram chromatogram;
  // Points at x = 0, 0.5, …, 2 with y = x², so the exact integral over [0, 2] is 8/3.
  for (int i = 0; i <= 4; ++i) chromatogram.push_back(ChromatogramPeak(i * 0.5, (i * 0.5) * (i * 0.5)));
  PeakIntegrator integrator;
  const auto set = [&integrator](const std::string& type) {
    Param p = integrator.getParameters();
    p.setValue("integration_type", type);
    integrator.setParameters(p);
  };
  // The default type adds the raw intensities, giving 7.5.
  EXPECT_DOUBLE_EQ(integrator.integratePeak(chromatogram, 0.0, 2.0).area, 0 + 0.25 + 1 + 2.25 + 4);
  set("trapezoid");
  const auto trapezoid = integrator.integratePeak(chromatogram, 0.0, 2.0);
  // Interval means 0.125, 0.625, 1.625 and 3.125 sum to 5.5, times the 0.5 step gives 2.75.
  EXPECT_DOUBLE_EQ(trapezoid.area, 0.5 * (0.125 + 0.625 + 1.625 + 3.125));
  EXPECT_DOUBLE_EQ(trapezoid.height, 4.0);
  EXPECT_DOUBLE_EQ(trapezoid.apex_pos, 2.0);
  set("simpson");
  EXPECT_NEAR(integrator.integratePeak(chromatogram, 0.0, 2.0).area, 8.0 / 3.0, 1e-12); // exact for x^2
  // Only x = 0.5 lies inside [0.4, 0.6], and a single point encloses no area.
  EXPECT_DOUBLE_EQ(integrator.integratePeak(chromatogram, 0.4, 0.6).area, 0.0);        // one point
  // A start after the end throws.
  EXPECT_THROW(integrator.integratePeak(chromatogram, 1.0, 0.0), Exception::IllegalArgument);
}
