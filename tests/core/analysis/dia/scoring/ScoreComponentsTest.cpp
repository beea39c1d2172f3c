// The single scores against hand-computed values: mutual information of traces, peak-shape
// metrics of a Gaussian, the elution-model fit, and the spectrum scores under the DIAScoring
// settings and the ways spectra around the apex are combined.
#include <zelvor/analysis/dia/extraction/ApexSpectra.h>
#include <zelvor/analysis/dia/extraction/ApexSpectrumScoring.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessInMemory.h>
#include <zelvor/analysis/dia/scoring/ElutionModelFit.h>
#include <zelvor/analysis/dia/scoring/FeatureScorer.h>
#include <zelvor/analysis/dia/scoring/MutualInformation.h>
#include <zelvor/analysis/dia/scoring/PeakShapeMetrics.h>
#include <zelvor/analysis/dia/scoring/SpectrumScores.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace Zelvor;

TEST(MutualInformation, DependenceNotLinearity)
{
  std::vector<double> up, squared, flat(18, 3.0), shuffled;
  for (int i = 0; i < 18; ++i)
  {
    up.push_back(i);
    squared.push_back(i * i);                   // monotone: the same ranks as `up`
    shuffled.push_back(double((i * 7) % 18));   // a permutation unrelated to the order
  }
  const std::size_t bins = MutualInformation::binCount(18); // 3
  EXPECT_EQ(bins, 3u);
  EXPECT_NEAR(MutualInformation::between(up, squared, 0, 17), std::log2(3.0), 1e-12);
  EXPECT_DOUBLE_EQ(MutualInformation::between(up, flat, 0, 17), 0.0);
  EXPECT_LT(MutualInformation::between(up, shuffled, 0, 17), 0.5);
  // Pairs: two equal traces and a flat one: one pair of log2(3), two of 0; weighted by the
  // products of the weights (1 * 1 for the equal pair, 1 * 0 for the others).
  const auto means = MutualInformation::overPairs({up, squared, flat}, {1.0, 1.0, 0.0}, 0, 17);
  EXPECT_NEAR(means.mean, std::log2(3.0) / 3.0, 1e-12);
  EXPECT_NEAR(means.weighted, std::log2(3.0), 1e-12);
  // Traces of other lengths: each pair over the points both have, as between() takes them.
  const std::vector<double> shorter(squared.begin(), squared.begin() + 12);
  const auto uneven = MutualInformation::overPairs({up, shorter, shuffled}, {}, 2, 17);
  const double pairs = MutualInformation::between(up, shorter, 2, 17) + MutualInformation::between(up, shuffled, 2, 17) +
                       MutualInformation::between(shorter, shuffled, 2, 17);
  EXPECT_DOUBLE_EQ(uneven.mean, pairs / 3.0);
}

TEST(PeakShapeMetrics, GaussianAndTailedPeaks)
{
  std::vector<double> rt, gaussian, tailed;
  for (int i = 0; i <= 200; ++i)
  {
    const double t = i * 0.1;
    rt.push_back(t);
    gaussian.push_back(100.0 * std::exp(-0.5 * std::pow((t - 10.0) / 1.0, 2)));
    // Twice as wide on the right.
    tailed.push_back(100.0 * std::exp(-0.5 * std::pow((t - 10.0) / (t < 10.0 ? 1.0 : 2.0), 2)));
  }
  PeakGroupPicker::PeakGroup g;
  g.left = 50;
  g.apex = 100;
  g.right = 150;
  GRZScoreMap s, t;
  PeakShapeMetrics::add(rt, gaussian, g, s);
  EXPECT_NEAR(s.at("width_at_50"), 2.0 * std::sqrt(2.0 * std::log(2.0)), 0.01);
  EXPECT_NEAR(s.at("width_at_5"), 2.0 * std::sqrt(2.0 * std::log(20.0)), 0.01);
  EXPECT_NEAR(s.at("tailing_factor"), 1.0, 1e-3);
  EXPECT_NEAR(s.at("asymmetry_factor"), 1.0, 1e-3);
  EXPECT_DOUBLE_EQ(s.at("points_across_baseline"), 101.0);
  EXPECT_DOUBLE_EQ(s.at("points_across_half_height"), 23.0); // |t - 10| <= 1.177
  EXPECT_NEAR(s.at("baseline_delta_to_height"), 0.0, 1e-9);
  PeakShapeMetrics::add(rt, tailed, g, t);
  EXPECT_NEAR(t.at("asymmetry_factor"), 2.0, 0.01);
  EXPECT_NEAR(t.at("tailing_factor"), 1.5, 0.01);
  GRZScoreMap none;
  PeakShapeMetrics::add(rt, std::vector<double>(rt.size(), 0.0), g, none);
  EXPECT_TRUE(none.empty());
}

TEST(ElutionModelFit, RecoversATailedPeakWithinItsIterations)
{
  const ElutionModelFit::Model truth{1000.0, 30.0, 2.0, 3.0};
  std::vector<double> rt, y;
  for (int i = 0; i < 30; ++i)
  {
    rt.push_back(20.0 + i);
    y.push_back(truth.value(rt.back()));
  }
  const auto fitted = ElutionModelFit::fit(rt, y, 0, rt.size() - 1, 50);
  EXPECT_GT(fitted.r_squared, 0.9999);
  EXPECT_NEAR(fitted.model.mean, 30.0, 0.05);
  EXPECT_NEAR(fitted.model.sigma, 2.0, 0.05);
  EXPECT_NEAR(fitted.model.tau, 3.0, 0.05);
  const auto one = ElutionModelFit::fit(rt, y, 0, rt.size() - 1, 1);
  EXPECT_EQ(one.iterations, 1);
  EXPECT_LT(one.r_squared, fitted.r_squared);
  // A flat trace or too few points: no fit.
  EXPECT_DOUBLE_EQ(ElutionModelFit::fit(rt, std::vector<double>(30, 5.0), 0, 29, 50).r_squared, 0.0);
  EXPECT_DOUBLE_EQ(ElutionModelFit::fit(rt, y, 10, 12, 50).r_squared, 0.0);
}

TEST(SpectrumScores, WindowUnitCentroidingAndIsotopes)
{
  // A 2+ ion at 500 with its isotopes after the averagine pattern, a noise peak inside the
  // 0.05 Th window, and (for the overlap) a larger peak one 1+ isotope below another ion.
  constexpr double C13 = 1.0033548378;
  const auto pattern = FeatureScorer::averagineIsotopes((500.0 - 1.00727646688) * 2, 4);
  CombinedSpectrum s;
  auto add = [&](double mz, double intensity) {
    s.mz.push_back(mz);
    s.intensity.push_back(intensity);
  };
  add(500.0 + 0.001, 1000.0 * pattern[0]);
  add(500.02, 100.0);
  for (int k = 1; k < 4; ++k) add(500.0 + k * C13 / 2, 1000.0 * pattern[static_cast<std::size_t>(k)]);
  add(700.0 - C13, 5000.0);
  add(700.0, 1000.0);
  add(800.0 - C13 / 2, 5000.0);
  add(800.0, 1000.0);
  struct Case
  {
    const char* name;
    SpectrumScoreSettings settings;
    double ppm;
  };
  SpectrumScoreSettings th;
  th.centroided = true;
  SpectrumScoreSettings profile = th;
  profile.centroided = false;
  SpectrumScoreSettings narrow = th;
  narrow.ppm = true;
  narrow.window = 10.0; // +-2.5 mTh: only the ion itself
  const double own_ppm = 0.001 / 500.0 * 1e6;
  const double weighted_mz = ((500.001) * 1000.0 * pattern[0] + 500.02 * 100.0) / (1000.0 * pattern[0] + 100.0);
  const Case cases[] = {{"centroided", th, own_ppm},
                        {"profile: the window's centroid", profile, (weighted_mz - 500.0) / 500.0 * 1e6},
                        {"ppm window", narrow, own_ppm}};
  for (const auto& c : cases) EXPECT_NEAR(SpectrumScores::peakAt(s, 500.0, c.settings).mz_error_ppm, c.ppm, 1e-6) << c.name;
  SpectrumScoreSettings tiny = th;
  tiny.window = 0.0001;
  EXPECT_TRUE(std::isnan(SpectrumScores::peakAt(s, 500.02 + 0.01, tiny).mz_error_ppm));

  // The 2+ ion follows its pattern; read as 3+ its isotopes are missing. 700 has a larger peak
  // one 1+ isotope below it; with no isotopes asked for there are no isotope scores.
  const auto right = SpectrumScores::isotopes(s, {500.0}, {2}, {1.0}, th);
  const auto wrong = SpectrumScores::isotopes(s, {500.0}, {3}, {1.0}, th);
  EXPECT_GT(right.correlation, 0.999);
  EXPECT_LT(wrong.correlation, 0.9);
  EXPECT_DOUBLE_EQ(SpectrumScores::isotopes(s, {700.0}, {1}, {1.0}, th).overlap, 1.0);
  EXPECT_DOUBLE_EQ(right.overlap, 0.0);
  // 800 lies one 2+ isotope above a larger peak: seen once charge 2 is tried.
  SpectrumScoreSettings one_charge = th;
  one_charge.nr_charges = 1;
  EXPECT_DOUBLE_EQ(SpectrumScores::isotopes(s, {800.0}, {1}, {1.0}, one_charge).overlap, 0.0);
  EXPECT_DOUBLE_EQ(SpectrumScores::isotopes(s, {800.0}, {1}, {1.0}, th).overlap, 1.0);
  SpectrumScoreSettings two = th;
  two.nr_isotopes = 2;
  EXPECT_NE(SpectrumScores::isotopes(s, {500.0}, {3}, {1.0}, two).correlation, wrong.correlation);
  SpectrumScoreSettings none = th;
  none.nr_isotopes = 0;
  EXPECT_DOUBLE_EQ(SpectrumScores::isotopes(s, {700.0}, {1}, {1.0}, none).overlap, 0.0);
}

TEST(ApexSpectra, AddedUpResampledAndMobilityWindow)
{
  // Spectra at RT 0..6, each with a peak at 500 + 0.001 RT of intensity 10 + RT, at ion
  // mobility 0.9 (and one at 1.0 of intensity 1000).
  auto experiment = std::make_shared<MSExperiment>();
  for (int i = 0; i < 7; ++i)
  {
    MSSpectrum spectrum;
    spectrum.setRT(i);
    spectrum.setMSLevel(2);
    spectrum.push_back(Peak1D(500.0 + 0.001 * i, 10.0 + i));
    spectrum.push_back(Peak1D(600.0, 1000.0));
    spectrum.setIMData({0.9f, 1.0f}, DriftTimeUnit::VSSC);
    experiment->addSpectrum(spectrum);
  }
  Glimra::SpectrumAccessInMemory access(experiment);
  EXPECT_EQ(ApexSpectra::nearest(access, 3.2, 3), (std::vector<std::size_t>{2, 3, 4}));
  SpectrumScoreSettings settings;
  const auto one = ApexSpectra::combine(access, 3.0, settings, {});
  EXPECT_EQ(one.mz.size(), 2u);
  settings.add_up_spectra = 3;
  const auto three = ApexSpectra::combine(access, 3.0, settings, {});
  EXPECT_EQ(three.mz.size(), 6u);
  // Into a spectrum that holds peaks already: only the new ones, sorted by m/z.
  CombinedSpectrum reused = three;
  ApexSpectra::combine(access, 3.0, SpectrumScoreSettings(), {}, 0.0, 1000.0, reused);
  EXPECT_EQ(reused.mz, one.mz);
  EXPECT_EQ(reused.intensity, one.intensity);
  EXPECT_TRUE(std::is_sorted(three.mz.begin(), three.mz.end()));
  EXPECT_DOUBLE_EQ(three.intensity[0] + three.intensity[1] + three.intensity[2], 12.0 + 13.0 + 14.0);
  settings.resample = true;
  settings.spacing = 0.0125; // 500.002..500.004 fall between the grid points 500.0 and 500.0125
  const auto grid = ApexSpectra::combine(access, 3.0, settings, {});
  EXPECT_EQ(grid.mz.size(), 3u); // 500.0, 500.0125, 600.0
  EXPECT_NEAR(grid.intensity[0] + grid.intensity[1], 39.0, 1e-9);
  EXPECT_NEAR(grid.intensity[1], 12 * 0.16 + 13 * 0.24 + 14 * 0.32, 1e-6);
  // A mobility window of +-0.02 around 0.91 holds the 0.9 peaks only; 0.08 extra drift both.
  settings = SpectrumScoreSettings();
  EXPECT_EQ(ApexSpectra::combine(access, 3.0, settings, {0.91, 0.02}).mz.size(), 1u);
  settings.im_extra_drift = 0.08;
  EXPECT_EQ(ApexSpectra::combine(access, 3.0, settings, {0.91, 0.02}).mz.size(), 2u);
}

// The apex spectrum keeps only the peaks near the ions looked up: every score read from it is the
// one the whole spectrum gives, pooled or resampled, in Th or ppm windows, with further ions.
TEST(ApexSpectrumScoring, IonWindowsLoseNothingTheScoresRead)
{
  auto experiment = std::make_shared<MSExperiment>();
  std::mt19937 random(11);
  std::uniform_real_distribution<double> mz(200.0, 1400.0), intensity(1.0, 1000.0);
  const std::vector<double> fragments = {402.71, 403.2, 655.35, 980.1, 1290.6}, further = {760.42};
  for (int i = 0; i < 3; ++i)
  {
    MSSpectrum spectrum;
    spectrum.setRT(i);
    spectrum.setMSLevel(2);
    std::vector<double> positions(3000);
    for (auto& p : positions) p = mz(random);
    // Peaks at the ions, their isotopes and one isotope below, at charges 1 and 2.
    for (const double ion : {402.71, 403.2, 655.35, 980.1, 1290.6, 760.42})
      for (const double step : {-1.00336, -0.50168, 0.0, 0.50168, 1.00336, 2.00671, 3.01007})
        positions.push_back(ion + step + 0.003 * i);
    // Just below the highest ion's window one isotope down (30 ppm): grid points in that window
    // take their share.
    for (const double below : {0.011, 0.013, 0.015, 0.017, 0.019}) positions.push_back(1290.6 - 1.00336 - 0.01936 - below);
    std::sort(positions.begin(), positions.end());
    for (const double p : positions) spectrum.push_back(Peak1D(p, intensity(random)));
    experiment->addSpectrum(spectrum);
  }
  Glimra::SpectrumAccessInMemory access(experiment);
  struct Case
  {
    const char* name;
    bool ppm, resample;
    double window;
    int add_up;
  };
  for (const Case c : {Case{"Th", false, false, 0.05, 1}, Case{"ppm", true, false, 50.0, 1},
                       Case{"added up", false, false, 0.05, 3}, Case{"resampled", false, true, 0.05, 3},
                       Case{"resampled, coarse grid", true, true, 30.0, 2}})
  {
    SpectrumScoreSettings settings;
    settings.ppm = c.ppm;
    settings.window = c.window;
    settings.resample = c.resample;
    settings.spacing = c.resample && c.window > 1 ? 0.02 : 0.005;
    settings.add_up_spectra = c.add_up;
    FeatureScorer::AssayTraces traces;
    traces.fragment_mz = fragments;
    ApexSpectrumScoring::Ions ions;
    ions.fragment_charges = {2, 1, 1, 2, 1};
    ions.further_mz = further;
    ApexSpectrumScoring::Spectra spectra;
    ApexSpectrumScoring::fill(traces, ions, 1.0, settings, access, nullptr, spectra);
    const CombinedSpectrum whole = ApexSpectra::combine(access, 1.0, settings, {});
    EXPECT_LT(spectra.fragments.mz.size(), whole.mz.size() / 4) << c.name;
    for (std::size_t j = 0; j < fragments.size(); ++j)
    {
      const auto peak = SpectrumScores::peakAt(whole, fragments[j], settings);
      EXPECT_EQ(traces.apex_peak_intensity[j], peak.intensity) << c.name << " " << j;
      EXPECT_EQ(std::isnan(traces.apex_mz_error_ppm[j]), std::isnan(peak.mz_error_ppm)) << c.name;
      if (!std::isnan(peak.mz_error_ppm))
      {
        EXPECT_EQ(traces.apex_mz_error_ppm[j], peak.mz_error_ppm) << c.name;
      }
    }
    const auto iso = SpectrumScores::isotopes(whole, fragments, ions.fragment_charges, traces.apex_peak_intensity, settings);
    EXPECT_EQ(traces.spectrum_scores.at("isotope_correlation"), iso.correlation) << c.name;
    EXPECT_EQ(traces.spectrum_scores.at("isotope_overlap"), iso.overlap) << c.name;
    // Every window the scores read: the ions, their isotopes, one isotope below at charges 1-2.
    for (const double ion : {402.71, 403.2, 655.35, 980.1, 1290.6, 760.42})
      for (const double step : {-1.00336, -0.50168, 0.0, 0.50168, 1.00336, 2.00671})
        EXPECT_EQ(SpectrumScores::peakAt(spectra.fragments, ion + step, settings).intensity,
                  SpectrumScores::peakAt(whole, ion + step, settings).intensity) << c.name << " " << ion + step;
  }
}
