// Building blocks of the DIA extraction against hand-computed values: chromatogram extraction
// (tophat, bartlett, ppm windows, RT ranges), smoothing and peak-group picking, cross-correlation
// lags, the robust RT line and the ppm regression.
#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>
#include <zelvor/analysis/dia/extraction/ChromatogramExtractor.h>
#include <zelvor/analysis/dia/scoring/FeatureScorer.h>
#include <zelvor/analysis/dia/extraction/MRMMapping.h>
#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessInMemory.h>
#include <zelvor/base/Exception.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Zelvor;

namespace
{
  // Spectra at RT 0, 1, ..., 9 with peaks at 500.000 (intensity 10 * RT), 500.004 (1) and 600 (2).
  std::shared_ptr<Glimra::SpectrumAccessInMemory> tenSpectra()
  {
    auto experiment = std::make_shared<MSExperiment>();
    for (int i = 0; i < 10; ++i)
    {
      MSSpectrum s;
      s.setRT(i);
      s.setMSLevel(2);
      s.push_back(Peak1D(500.000, 10.0 * i));
      s.push_back(Peak1D(500.004, 1.0));
      s.push_back(Peak1D(600.0, 2.0));
      experiment->addSpectrum(s);
    }
    return std::make_shared<Glimra::SpectrumAccessInMemory>(experiment);
  }
} // namespace

TEST(ChromatogramExtractor, WindowsFunctionsAndRanges)
{
  auto access = tenSpectra();
  ChromExtractParams th;
  th.ppm = false;
  th.mz_extraction_window = 0.02; // +-0.01 Th: both peaks near 500
  th.extraction_function = "tophat";
  const auto traces =
    ChromatogramExtractor::extract(*access, {{500.0, 0.0, -1.0}, {600.0, 2.0, 4.0}, {700.0, 0.0, -1.0}}, th);
  ASSERT_EQ(traces.size(), 3u);
  ASSERT_EQ(traces[0].rt.size(), 10u);
  EXPECT_DOUBLE_EQ(traces[0].intensity[3], 31.0);
  EXPECT_EQ(traces[1].rt, (std::vector<double>{2, 3, 4}));
  EXPECT_DOUBLE_EQ(traces[1].intensity[0], 2.0);
  EXPECT_DOUBLE_EQ(traces[2].intensity[5], 0.0);

  ChromExtractParams bartlett = th;
  bartlett.extraction_function = "bartlett"; // weight of the 500.004 peak: 1 - 0.004 / 0.01 = 0.6
  EXPECT_NEAR(ChromatogramExtractor::extract(*access, {{500.0, 0.0, -1.0}}, bartlett)[0].intensity[3], 30.6, 1e-9);

  ChromExtractParams ppm;
  ppm.ppm = true;
  ppm.mz_extraction_window = 10.0; // +-2.5 mTh at 500: the 500.004 peak is outside
  EXPECT_DOUBLE_EQ(ChromatogramExtractor::extract(*access, {{500.0, 0.0, -1.0}}, ppm)[0].intensity[3], 30.0);

  MzCorrection shift; // targets seen 8 ppm higher: 500.004
  shift.c0 = 8.0;
  EXPECT_DOUBLE_EQ(ChromatogramExtractor::extract(*access, {{500.0, 0.0, -1.0}}, ppm, shift)[0].intensity[3], 1.0);

  ChromExtractParams unknown = th;
  unknown.extraction_function = "boxcar";
  EXPECT_THROW(ChromatogramExtractor::extract(*access, {{500.0, 0.0, -1.0}}, unknown), Exception::IllegalArgument);
}

TEST(PeakGroupPicker, SmoothingAndGroups)
{
  std::vector<double> rt, a, b;
  for (int i = 0; i < 200; ++i)
  {
    rt.push_back(i * 3.0);
    const double g1 = std::exp(-0.5 * std::pow((i * 3.0 - 150.0) / 8.0, 2));
    const double g2 = std::exp(-0.5 * std::pow((i * 3.0 - 450.0) / 8.0, 2));
    a.push_back(1000.0 * g1 + 300.0 * g2);
    b.push_back(500.0 * g1 + 150.0 * g2);
  }
  PeakGroupPicker picker;
  // A cubic Savitzky-Golay filter keeps a quadratic exactly.
  std::vector<double> quadratic;
  for (double x : rt) quadratic.push_back(1.0 + 0.01 * x * x);
  const auto smoothed = picker.smooth(rt, quadratic);
  EXPECT_NEAR(smoothed[100], quadratic[100], 1e-6);

  const auto groups = picker.pick(rt, {a, b});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_DOUBLE_EQ(groups[0].apex_rt, 150.0);
  EXPECT_DOUBLE_EQ(groups[1].apex_rt, 450.0);
  EXPECT_LT(groups[0].left_rt, 150.0);
  EXPECT_GT(groups[0].right_rt, 150.0);
  EXPECT_LT(groups[0].right_rt, 450.0);

  PeakGroupPicker::Settings one;
  one.max_groups = 1;
  EXPECT_EQ(PeakGroupPicker(one).pick(rt, {a, b}).size(), 1u);
}

TEST(FeatureScorer, CrossCorrelationLag)
{
  std::vector<double> a(50, 0.0), b(50, 0.0);
  for (int i = 0; i < 50; ++i)
  {
    a[static_cast<std::size_t>(i)] = std::exp(-0.5 * std::pow((i - 20) / 3.0, 2));
    b[static_cast<std::size_t>(i)] = std::exp(-0.5 * std::pow((i - 23) / 3.0, 2));
  }
  const auto [value, lag] = FeatureScorer::crossCorrelation(a, b, 0, 49, 10);
  EXPECT_EQ(std::abs(lag), 3);
  EXPECT_GT(value, 0.9);
  EXPECT_NEAR(FeatureScorer::crossCorrelation(a, a, 0, 49, 10).first, 1.0, 1e-9);
  const auto iso = FeatureScorer::averagineIsotopes(1800.0, 3); // Poisson(1)
  EXPECT_NEAR(iso[0], std::exp(-1.0), 1e-12);
  EXPECT_NEAR(iso[1], std::exp(-1.0), 1e-12);
  EXPECT_NEAR(iso[2], std::exp(-1.0) / 2, 1e-12);
}

TEST(CalibrationWorkflow, RansacLineIgnoresOutliers)
{
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < 30; ++i) points.emplace_back(i * 4.0 - 20.0, 180.0 + 3.0 * (i * 4.0 - 20.0) + (i % 3) * 0.5);
  points.emplace_back(10.0, 900.0); // wrong peaks
  points.emplace_back(50.0, 20.0);
  std::vector<char> inlier;
  const auto [slope, intercept] = CalibrationWorkflow::ransacLine(points, 10.0, 500, 2, inlier);
  EXPECT_NEAR(slope, 3.0, 0.01);
  EXPECT_NEAR(intercept, 180.5, 0.5);
  EXPECT_FALSE(inlier[30]);
  EXPECT_FALSE(inlier[31]);
  EXPECT_EQ(std::count(inlier.begin(), inlier.end(), 1), 30);
}

TEST(CalibrationWorkflow, PpmRegressionRecoversQuadratic)
{
  std::vector<double> mz, ppm;
  for (int i = 0; i < 20; ++i)
  {
    const double x = 300.0 + 60.0 * i;
    mz.push_back(x);
    ppm.push_back(2.0 - 0.004 * x + 3e-6 * x * x);
  }
  const MzCorrection q = CalibrationWorkflow::fitPpmCorrection(mz, ppm, 2);
  EXPECT_NEAR(q.c0, 2.0, 1e-6);
  EXPECT_NEAR(q.c1, -0.004, 1e-9);
  EXPECT_NEAR(q.c2, 3e-6, 1e-12);
  EXPECT_NEAR(q.apply(1000.0), 1000.0 * (1 + (2.0 - 4.0 + 3.0) * 1e-6), 1e-9);
  // One point: a constant shift.
  EXPECT_NEAR(CalibrationWorkflow::fitPpmCorrection({500.0}, {4.0}, 2).c0, 4.0, 1e-12);

  // Defaults: the minimum of the sampling settings is 1, so negative values are refused.
  CalibrationWorkflow workflow;
  Param p = workflow.getDefaults();
  p.setValue("auto_irt:irt_bins", -1);
  EXPECT_THROW(workflow.setParameters(p), Exception::InvalidParameter);
}

// Chromatograms to transitions: the nearest within both tolerances, several with
// map_multiple_assays, a transition keeps its nearest chromatogram, unmapped ones are left
// out or reported.
TEST(MRMMapping, NearestWithinTolerances)
{
  Glimra::LightTargetedExperiment lib;
  auto add = [&](double prec, double prod) {
    Glimra::LightTransition t;
    t.transition_name = std::to_string(lib.transitions.size());
    t.precursor_mz = prec;
    t.product_mz = prod;
    lib.transitions.push_back(t);
  };
  add(500.0, 600.0);
  add(500.0, 600.05);
  add(700.0, 800.0);
  add(900.0, 950.0);
  const std::vector<MRMMapping::ChromatogramKey> chroms = {
    {"a", 500.01, 600.04}, {"b", 700.0, 800.0}, {"c", 700.02, 800.01}, {"d", 300.0, 400.0}};
  Param p;
  p.setValue("precursor_tolerance", 0.1);
  p.setValue("product_tolerance", 0.1);
  EXPECT_EQ(MRMMapping::mapChromatograms(chroms, lib, p), (std::vector<int>{-1, 0, 1, -1}));
  p.setValue("map_multiple_assays", "true");
  EXPECT_EQ(MRMMapping::mapChromatograms(chroms, lib, p), (std::vector<int>{0, 0, 1, -1}));
  p.setValue("error_on_unmapped", "true");
  EXPECT_THROW(MRMMapping::mapChromatograms(chroms, lib, p), Exception::IllegalArgument);
}
