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

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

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

// Many targets with overlapping m/z windows and RT ranges, against a per-spectrum sum of each
// target's window: spectra in RT order (targets enter and leave the walk with their ranges) and
// out of RT order (every target checked per spectrum).
TEST(ChromatogramExtractor, SameTracesAsSummingEachTargetAlone)
{
  std::mt19937 random(7);
  std::uniform_real_distribution<double> mz_of(400.0, 410.0), unit(0.0, 1.0);
  const auto run = [&](const std::vector<double>& rts) {
    auto experiment = std::make_shared<MSExperiment>();
    for (const double rt : rts)
    {
      MSSpectrum s;
      s.setRT(rt);
      s.setMSLevel(2);
      std::vector<double> mzs(200);
      for (auto& mz : mzs) mz = mz_of(random);
      std::sort(mzs.begin(), mzs.end());
      for (const double mz : mzs) s.push_back(Peak1D(mz, static_cast<float>(100.0 * unit(random))));
      experiment->addSpectrum(s);
    }
    return std::make_shared<Glimra::SpectrumAccessInMemory>(experiment);
  };
  std::vector<double> ascending(60), shuffled(60);
  for (std::size_t i = 0; i < ascending.size(); ++i) ascending[i] = shuffled[i] = 10.0 * static_cast<double>(i) / 3.0;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  std::vector<ChromatogramExtractor::Target> bounded, mixed;
  for (int i = 0; i < 300; ++i)
  {
    const double start = 200.0 * unit(random) - 10.0;
    bounded.push_back({mz_of(random), start, start + 60.0 * unit(random)});
  }
  mixed = bounded;
  mixed.push_back({405.0, 0.0, -1.0});                                                       // the whole run
  mixed.push_back({406.0, std::numeric_limits<double>::quiet_NaN(), 50.0});                  // no range either
  struct Case
  {
    std::string name;
    std::vector<double> rts;
    const std::vector<ChromatogramExtractor::Target>* targets;
    bool ppm;
    std::string function;
  };
  const std::vector<Case> cases = {{"RT order, tophat, Th", ascending, &bounded, false, "tophat"},
                                   {"RT order, bartlett, ppm", ascending, &bounded, true, "bartlett"},
                                   {"RT order, whole-run targets too", ascending, &mixed, false, "tophat"},
                                   {"out of RT order", shuffled, &mixed, true, "bartlett"}};
  std::vector<ChromatogramExtractor::Trace> reused; // holds the traces of the case before
  for (const auto& c : cases)
  {
    const auto access = run(c.rts);
    ChromExtractParams params;
    params.ppm = c.ppm;
    params.mz_extraction_window = c.ppm ? 200.0 : 0.15;
    params.extraction_function = c.function;
    const auto traces = ChromatogramExtractor::extract(*access, *c.targets, params);
    ASSERT_EQ(traces.size(), c.targets->size()) << c.name;
    ChromatogramExtractor::extract(*access, *c.targets, params, {}, reused);
    ASSERT_EQ(reused.size(), traces.size()) << c.name;
    for (std::size_t t = 0; t < traces.size(); ++t)
    {
      EXPECT_EQ(reused[t].rt, traces[t].rt) << c.name << ", reused, target " << t;
      EXPECT_EQ(reused[t].intensity, traces[t].intensity) << c.name << ", reused, target " << t;
    }
    double rt_min = std::numeric_limits<double>::max(), rt_max = std::numeric_limits<double>::lowest();
    bool whole_run = false;
    for (const auto& t : *c.targets)
    {
      whole_run = whole_run || t.rt_start > t.rt_end;
      rt_min = std::min(rt_min, t.rt_start);
      rt_max = std::max(rt_max, t.rt_end);
    }
    std::vector<std::size_t> spectra;
    if (whole_run)
      for (std::size_t i = 0; i < access->getNrSpectra(); ++i) spectra.push_back(i);
    else spectra = access->getSpectraByRT((rt_min + rt_max) / 2.0, (rt_max - rt_min) / 2.0);
    std::size_t points = 0;
    for (std::size_t t = 0; t < c.targets->size(); ++t)
    {
      const auto& target = (*c.targets)[t];
      ChromatogramExtractor::Trace expected;
      for (const std::size_t i : spectra)
      {
        const double rt = access->getSpectrumMetaById(static_cast<int>(i)).rt;
        if (target.rt_start <= target.rt_end && (rt < target.rt_start || rt > target.rt_end)) continue;
        const auto spectrum = access->getSpectrumById(static_cast<int>(i));
        const double half = c.ppm ? target.mz * params.mz_extraction_window / 2.0 * 1e-6 : params.mz_extraction_window / 2.0;
        expected.rt.push_back(rt);
        expected.intensity.push_back(ChromatogramExtractor::integrate(spectrum->getMZArray()->data,
                                                                      spectrum->getIntensityArray()->data, nullptr,
                                                                      target.mz, half, -1.0, -1.0, c.function == "bartlett"));
      }
      EXPECT_EQ(traces[t].rt, expected.rt) << c.name << ", target " << t;
      EXPECT_EQ(traces[t].intensity, expected.intensity) << c.name << ", target " << t;
      points += expected.rt.size();
    }
    EXPECT_GT(points, 1000u) << c.name;
  }
}

TEST(ChromatogramExtractor, RangeJoinedFromItsParts)
{
  // A range cut at two RTs (the middle part closed, the outer ones ending just short of it)
  // gives, joined, the trace of the whole range, and the whole range's points within the
  // middle part are its trace: the first window's traces are cut so from the second look's.
  const auto access = tenSpectra();
  ChromExtractParams params;
  params.mz_extraction_window = 0.05;
  constexpr double INF = std::numeric_limits<double>::infinity();
  struct Case
  {
    double start, low, high, end;
  };
  for (const Case c : {Case{0.0, 3.0, 6.0, 9.0}, Case{0.5, 2.0, 2.0, 8.5}, Case{1.0, 1.0, 9.0, 9.0}})
  {
    const auto whole = ChromatogramExtractor::extract(*access, {{500.0, c.start, c.end}}, params).front();
    ChromatogramExtractor::Trace joined;
    for (const auto& [from, to] : {std::pair(c.start, std::nextafter(c.low, -INF)), std::pair(c.low, c.high),
                                   std::pair(std::nextafter(c.high, INF), c.end)})
    {
      if (from > to) continue;
      const auto part = ChromatogramExtractor::extract(*access, {{500.0, from, to}}, params).front();
      if (from == c.low)
      {
        ChromatogramExtractor::Trace cut;
        for (std::size_t i = 0; i < whole.rt.size(); ++i)
          if (whole.rt[i] >= c.low && whole.rt[i] <= c.high)
          {
            cut.rt.push_back(whole.rt[i]);
            cut.intensity.push_back(whole.intensity[i]);
          }
        EXPECT_EQ(cut.rt, part.rt) << c.start << "-" << c.end << " cut at " << c.low << ", " << c.high;
        EXPECT_EQ(cut.intensity, part.intensity) << c.start << "-" << c.end;
      }
      joined.rt.insert(joined.rt.end(), part.rt.begin(), part.rt.end());
      joined.intensity.insert(joined.intensity.end(), part.intensity.begin(), part.intensity.end());
    }
    EXPECT_EQ(joined.rt, whole.rt) << c.start << "-" << c.end << " cut at " << c.low << ", " << c.high;
    EXPECT_EQ(joined.intensity, whole.intensity) << c.start << "-" << c.end;
  }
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
  // Next to the trace ends the frame shrinks to three points, which a cubic passes through: the
  // values stay exactly, and a zero beside a peak stays zero.
  const std::vector<double> edge = {0.0, 0.0, 7.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 3.0, 0.0};
  const auto kept = picker.smooth(std::vector<double>(rt.begin(), rt.begin() + 16), edge);
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{14}, std::size_t{15}}) EXPECT_EQ(kept[i], edge[i]) << i;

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
  // The averagine pattern at 1800 Da: M+1 about as tall as M+0, M+2 about half of it.
  const auto iso = FeatureScorer::averagineIsotopes(1800.0, 3);
  EXPECT_NEAR(iso[1] / iso[0], 0.98, 0.05);
  EXPECT_NEAR(iso[2] / iso[0], 0.55, 0.05);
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

// Each m/z correction function on fragments 2 mTh off (an offset in Th, so a ppm error falling
// with m/z) plus one weak fragment 30 ppm off: the m/z regressions recover the offset, the ppm
// ones only approach it, and the weighted forms all but ignore the weak fragment.
TEST(CalibrationWorkflow, MzCorrectionFunctions)
{
  std::vector<double> mz, ppm, intensity;
  for (int i = 0; i < 20; ++i)
  {
    mz.push_back(300.0 + 60.0 * i);
    ppm.push_back(0.002 / mz.back() * 1e6);
    intensity.push_back(1e5);
  }
  mz.push_back(900.0);
  ppm.push_back(30.0);
  intensity.push_back(1.0);
  const double at = 1200.0, truth = at + 0.002;
  struct Case
  {
    const char* function;
    double max_error; // Th, at 1200
    bool identity;
  };
  for (const auto& c : std::vector<Case>{{"none", 0.0021, true},
                                         {"regression_delta_ppm", 0.002, false},
                                         {"quadratic_regression_delta_ppm", 0.002, false},
                                         {"weighted_quadratic_regression_delta_ppm", 0.0003, false},
                                         {"unweighted_regression", 0.0015, false},
                                         {"quadratic_regression", 0.0015, false},
                                         {"weighted_quadratic_regression", 1e-5, false}})
  {
    SCOPED_TRACE(c.function);
    const MzCorrection fit = CalibrationWorkflow::fitMzCorrection(c.function, mz, ppm, intensity);
    EXPECT_EQ(fit.isIdentity(), c.identity);
    EXPECT_LT(std::abs(fit.apply(at) - truth), c.max_error);
  }
  // Without the weak fragment the m/z regression is exact: an offset, no ppm term.
  mz.pop_back();
  ppm.pop_back();
  intensity.pop_back();
  const MzCorrection exact = CalibrationWorkflow::fitMzCorrection("unweighted_regression", mz, ppm, intensity);
  EXPECT_NEAR(exact.shift, 0.002, 1e-9);
  EXPECT_NEAR(exact.c0, 0.0, 1e-6);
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
