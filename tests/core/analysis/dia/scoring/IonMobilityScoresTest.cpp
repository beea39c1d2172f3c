#include "TestSupport.h"

#include <zelvor/analysis/dia/extraction/AssayMobilograms.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessInMemory.h>
#include <zelvor/analysis/dia/runs/SwathFile.h>
#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/analysis/dia/scoring/FeatureScorer.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace Zelvor;

namespace
{
  constexpr double LIBRARY_IM = 0.90;
  const std::vector<double> FRAGMENT_MZ = {400.0, 500.0, 600.0};
  constexpr double PRECURSOR_MZ = 650.0;

  // The declared defaults with the ion-mobility scores on (off unless the run has mobility).
  ScoreSettings withMobilityScores()
  {
    ScoreSettings s;
    s.ion_mobility = true;
    return s;
  }

  using Ions = std::vector<std::pair<double, double>>; // m/z, mobility

  // A frame per RT with its ions: every ion a Gaussian mobility peak (sd 0.006) at its given
  // mobility (negative: no signal), sampled every 0.002 1/K0, plus a weak flat background. Ions
  // of the same m/z add up.
  std::shared_ptr<Glimra::SpectrumAccessInMemory> frames(const std::vector<std::pair<double, Ions>>& per_rt,
                                                         bool with_mobility = true)
  {
    auto experiment = std::make_shared<MSExperiment>();
    for (const auto& [rt, ions] : per_rt)
    {
      MSSpectrum s;
      s.setRT(rt);
      s.setMSLevel(2);
      std::vector<float> im;
      for (const auto& [mz, mobility] : ions)
      {
        for (int k = 0; k <= 100; ++k)
        {
          const double at = LIBRARY_IM - 0.1 + 0.002 * k;
          const double signal = mobility < 0 ? 0.0 : 1000.0 * std::exp(-0.5 * std::pow((at - mobility) / 0.006, 2));
          s.push_back(Peak1D(mz + 1e-6 * k, signal + 5.0));
          im.push_back(static_cast<float>(at));
        }
      }
      if (with_mobility) s.setIMData(std::move(im), DriftTimeUnit::VSSC);
      s.sortByPosition();
      experiment->addSpectrum(s);
    }
    return std::make_shared<Glimra::SpectrumAccessInMemory>(experiment);
  }

  // The same ions in frames at the given RTs (one at 10 s by default).
  std::shared_ptr<Glimra::SpectrumAccessInMemory> frame(const Ions& ions, bool with_mobility = true,
                                                        const std::vector<double>& rts = {10.0})
  {
    std::vector<std::pair<double, Ions>> per_rt;
    for (const double rt : rts) per_rt.emplace_back(rt, ions);
    return frames(per_rt, with_mobility);
  }

  // The scores of the peak group at 9-11 s (apex 10 s) of the three fragments, from the given
  // MS2 and MS1 spectra, against a library mobility.
  GRZFeatureRecord scorePeakGroup(Glimra::ISpectrumAccess& ms2, Glimra::ISpectrumAccess& ms1, double library_im)
  {
    FeatureScorer::AssayTraces at;
    at.rt = {9.0, 10.0, 11.0};
    at.fragments = {{1, 5, 1}, {1, 4, 1}, {1, 3, 1}};
    at.library_intensities = {5, 4, 3};
    at.fragment_mz = FRAGMENT_MZ;
    at.ms1_isotopes = {{1, 5, 1}, {1, 3, 1}};
    at.precursor_mz = PRECURSOR_MZ;
    PeakGroupPicker::PeakGroup group;
    group.left = 0;
    group.apex = 1;
    group.right = 2;
    group.apex_rt = 10.0;
    AssayMobilograms::fill(at, {library_im, 0.06, {0.01, 0.01, 0.01}, PRECURSOR_MZ, 0.01}, group, ms2, &ms1);
    return FeatureScorer::score(at, group, 0.0, withMobilityScores());
  }

  GRZFeatureRecord scoreFrame(const std::vector<double>& fragment_im, double precursor_im, bool with_mobility = true)
  {
    std::vector<std::pair<double, double>> fragments;
    for (std::size_t i = 0; i < FRAGMENT_MZ.size(); ++i) fragments.emplace_back(FRAGMENT_MZ[i], fragment_im[i]);
    auto ms2 = frame(fragments, with_mobility);
    auto ms1 = frame({{PRECURSOR_MZ, precursor_im}}, with_mobility);
    return scorePeakGroup(*ms2, *ms1, LIBRARY_IM);
  }
} // namespace

// Fragments and precursor at the library mobility score best; a shifted peak group, fragments
// that peak apart, and fragments without signal each show in their own score.
TEST(IonMobilityScores, AgreementAndCoelution)
{
  struct Case
  {
    const char* name;
    std::vector<double> fragment_im;
    double precursor_im;
    bool placed; // the fragments place a peak group: the distances exist
    double delta_min, delta_max, ms1_delta_min, ms1_delta_max;
    double coelution_max, shape_min, shape_max;
    double rise_share; // of the fragments that rise at the library value
  };
  // A lone fragment at the library value places nothing, and the precursor counts only where
  // the fragments place the peak group: both distances are missing, neither good nor bad.
  const Case cases[] = {
    {"at the library value", {0.90, 0.90, 0.90}, 0.90, true, 0.0, 0.003, 0.0, 0.003, 0.5, 0.95, 1.01, 1.0},
    {"all shifted by 0.03", {0.93, 0.93, 0.93}, 0.93, true, 0.025, 0.035, 0.025, 0.035, 0.5, 0.95, 1.01, 0.0},
    {"precursor elsewhere", {0.90, 0.90, 0.90}, 0.95, true, 0.0, 0.003, 0.045, 0.055, 0.5, 0.95, 1.01, 1.0},
    {"fragments apart", {0.87, 0.90, 0.93}, 0.90, true, 0.0, 0.003, 0.0, 0.003, 100.0, -1.0, 0.6, 1.0 / 3},
    {"one fragment silent", {0.90, 0.90, -1.0}, 0.90, true, 0.0, 0.003, 0.0, 0.003, 100.0, -1.0, 0.7, 2.0 / 3},
    {"one fragment alone", {0.90, -1.0, -1.0}, 0.90, false, 0.0, 0.0, 0.0, 0.0, 100.0, -1.0, 0.01, 1.0 / 3},
  };
  double coelution_together = 0.0;
  // The rise of a fragment at the library value, from the peak group at it.
  const double full_rise = scoreFrame({0.90, 0.90, 0.90}, 0.90).ms2_scores.at("im_library_rise");
  EXPECT_GT(full_rise, 1.0);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const GRZFeatureRecord f = scoreFrame(c.fragment_im, c.precursor_im);
    // The rise exists with or without placed distances (weak peak groups too).
    ASSERT_EQ(f.ms2_scores.count("im_library_rise"), 1u);
    EXPECT_NEAR(f.ms2_scores.at("im_library_rise"), c.rise_share * full_rise, 0.1 * full_rise);
    ASSERT_EQ(f.ms2_scores.count("im_delta"), c.placed ? 1u : 0u);
    ASSERT_EQ(f.ms1_scores.count("im_ms1_delta"), c.placed ? 1u : 0u);
    if (c.placed)
    {
      EXPECT_GE(f.ms2_scores.at("im_delta"), c.delta_min);
      EXPECT_LE(f.ms2_scores.at("im_delta"), c.delta_max);
      EXPECT_GE(f.ms1_scores.at("im_ms1_delta"), c.ms1_delta_min);
      EXPECT_LE(f.ms1_scores.at("im_ms1_delta"), c.ms1_delta_max);
    }
    const double coelution = f.ms2_scores.at("im_xcorr_coelution");
    EXPECT_LE(coelution, c.coelution_max);
    EXPECT_GE(f.ms2_scores.at("im_xcorr_shape"), c.shape_min);
    EXPECT_LE(f.ms2_scores.at("im_xcorr_shape"), c.shape_max);
    if (c.coelution_max < 1.0) coelution_together = std::max(coelution_together, coelution);
    else EXPECT_GT(coelution, coelution_together + 2.0); // several bins worse than co-peaking fragments
  }
}

// A co-isolated peptide at 0.90 (with an interfering ion at 0.93 on one of its fragments) seen
// through two library entries: the true one (0.90) and a false target whose library value lies
// 0.025 away, inside the extraction window. The mobilograms come from the peak group (three MS2
// spectra), the precursor's from the MS1 scans between them. The true entry scores better on
// every mobility score; agreement of precursor and fragments with each other, which the false
// target would borrow from the real peptide, is no score.
TEST(IonMobilityScores, RightMobilityBeatsCloseWrongOne)
{
  const std::vector<std::pair<double, double>> ions = {
    {FRAGMENT_MZ[0], 0.90}, {FRAGMENT_MZ[0], 0.93}, {FRAGMENT_MZ[1], 0.90}, {FRAGMENT_MZ[2], 0.90}};
  auto ms2 = frame(ions, true, {9.0, 10.0, 11.0});
  auto ms1 = frame({{PRECURSOR_MZ, 0.90}}, true, {9.5, 10.5});
  const GRZFeatureRecord right = scorePeakGroup(*ms2, *ms1, 0.90), wrong = scorePeakGroup(*ms2, *ms1, 0.925);
  ASSERT_TRUE(right.ms1_scores.count("im_ms1_delta"));
  EXPECT_LE(right.ms2_scores.at("im_delta"), 0.005);
  EXPECT_GE(wrong.ms2_scores.at("im_delta"), 0.018);
  EXPECT_LE(right.ms1_scores.at("im_ms1_delta"), 0.005);
  EXPECT_GE(wrong.ms1_scores.at("im_ms1_delta"), 0.018);
  EXPECT_GT(right.ms2_scores.at("im_library_rise"), 2.0 * wrong.ms2_scores.at("im_library_rise"));
  EXPECT_EQ(right.ms1_scores.count("im_ms1_fragment_delta"), 0u);
}

// A weak peptide whose ions a frame samples only now and then: over its peak group (7-13 s,
// apex 10 s) each fragment shows up in one or two frames, the precursor in the flank scans. The
// frames around the apex alone hold one fragment, too few to place the peak group's mobility;
// all frames of the peak place it, for the fragments and the precursor alike.
TEST(IonMobilityScores, WholePeakPlacesWeakIons)
{
  const auto ion = [](std::size_t fragment) { return Ions{{FRAGMENT_MZ[fragment], LIBRARY_IM}}; };
  auto ms2 = frames({{7.0, ion(0)}, {8.0, ion(1)}, {9.0, {}}, {10.0, ion(2)}, {11.0, {}}, {12.0, ion(1)}, {13.0, ion(0)}});
  auto ms1 = frames({{7.5, {{PRECURSOR_MZ, LIBRARY_IM}}}, {9.5, {}}, {10.5, {}}, {12.5, {{PRECURSOR_MZ, LIBRARY_IM}}}});
  FeatureScorer::AssayTraces at;
  at.rt = {7.0, 8.0, 9.0, 10.0, 11.0, 12.0, 13.0};
  at.fragments = {{1, 2, 3, 4, 3, 2, 1}, {1, 2, 3, 4, 3, 2, 1}, {1, 2, 3, 4, 3, 2, 1}};
  at.library_intensities = {5, 4, 3};
  at.fragment_mz = FRAGMENT_MZ;
  at.ms1_isotopes = {{1, 2, 3, 4, 3, 2, 1}};
  at.precursor_mz = PRECURSOR_MZ;
  PeakGroupPicker::PeakGroup group;
  group.left = 0;
  group.apex = 3;
  group.right = 6;
  group.apex_rt = 10.0;
  AssayMobilograms::fill(at, {LIBRARY_IM, 0.06, {0.01, 0.01, 0.01}, PRECURSOR_MZ, 0.01}, group, *ms2, ms1.get());
  const GRZFeatureRecord f = FeatureScorer::score(at, group, 0.0, withMobilityScores());
  ASSERT_EQ(f.ms2_scores.count("im_delta"), 1u);
  ASSERT_EQ(f.ms1_scores.count("im_ms1_delta"), 1u);
  EXPECT_LE(f.ms2_scores.at("im_delta"), 0.003);
  EXPECT_LE(f.ms1_scores.at("im_ms1_delta"), 0.003);
  EXPECT_GE(f.ms2_scores.at("im_xcorr_shape"), 0.95);
}

TEST(IonMobilityScores, NoneWithoutMobilityData)
{
  const GRZFeatureRecord f = scoreFrame({0.90, 0.90, 0.90}, 0.90, false);
  for (const char* name : {"im_delta", "im_xcorr_coelution", "im_xcorr_shape", "im_library_rise"})
    EXPECT_EQ(f.ms2_scores.count(name), 0u);
  EXPECT_EQ(f.ms1_scores.count("im_ms1_delta"), 0u);
  EXPECT_EQ(f.ms2_scores.count("library_corr"), 1u);
  EXPECT_NEAR(FeatureScorer::mobilogramPeak({0.1, 0.2, 0.3, 0.4}, {0.0, 1.0, 1.0, 0.0}), 0.25, 1e-12);
  EXPECT_TRUE(std::isnan(FeatureScorer::mobilogramPeak({0.1, 0.2}, {0.0, 0.0})));
}

// A real diaPASEF run read from its .d folder and from its mzML conversion: in both the
// fragment mobilograms exist and put the strongest ion of the first window at the same mobility.
TEST(IonMobilityScores, MobilogramsFromTheDFolderAndItsMzML)
{
  const auto d = ZelvorTest::sharedData("timstof/diaPASEF.d");
  const auto mzml = ZelvorTest::sharedData("timstof/diaPASEF.mzML.gz");
  if (d.empty() || mzml.empty()) ZELVOR_SKIP_MISSING_CHECKER() << "diaPASEF data not found";
  auto settings = std::make_shared<ExperimentalSettings>();
  std::vector<double> peaks;
  for (const auto& maps : {SwathFile().loadBrukerTdf(d.string(), "", settings, "normal"),
                           SwathFile().loadMzML(mzml.string(), "", settings, "normal")})
  {
    const auto first = std::find_if(maps.begin(), maps.end(), [](const Glimra::SwathMap& m) { return !m.ms1; });
    ASSERT_NE(first, maps.end());
    const auto spectrum = first->sptr->getSpectrumById(0);
    const auto& intensity = spectrum->getIntensityArray()->data;
    const auto top = static_cast<std::size_t>(std::max_element(intensity.begin(), intensity.end()) - intensity.begin());
    ASSERT_TRUE(spectrum->getDriftTimeArray());
    FeatureScorer::AssayTraces at;
    at.fragment_mz = {spectrum->getMZArray()->data[top]};
    const double im = spectrum->getDriftTimeArray()->data[top];
    at.rt = {first->sptr->getSpectrumMetaById(0).rt};
    PeakGroupPicker::PeakGroup apex_only;
    apex_only.apex_rt = at.rt.front();
    AssayMobilograms::fill(at, {im, 0.06, {0.01}, 0.0, 0.0}, apex_only, *first->sptr, nullptr);
    ASSERT_EQ(at.im_axis.size(), AssayMobilograms::BINS);
    peaks.push_back(FeatureScorer::mobilogramPeak(at.im_axis, at.fragment_mobilograms.front()));
    EXPECT_NEAR(peaks.back(), im, 0.01);
  }
  EXPECT_NEAR(peaks[0], peaks[1], 0.01);
}

// Every window of the real .d: the strongest ion and the three next strongest at its mobility
// (+- 0.015) as a peak group's fragments, the strongest MS1 ion at that mobility as its
// precursor. The mobility scores are finite and in their ranges, and the fragments, chosen at
// one mobility, agree with it in all windows but one at most (one strongest ion is a plateau cut
// by the window's mobility range: no peak, so no distances).
TEST(IonMobilityScores, FiniteOnRealDiaPasefFrames)
{
  const auto d = ZelvorTest::sharedData("timstof/diaPASEF.d");
  if (d.empty()) ZELVOR_SKIP_MISSING_CHECKER() << "diaPASEF data not found";
  auto settings = std::make_shared<ExperimentalSettings>();
  const auto maps = SwathFile().loadBrukerTdf(d.string(), "", settings, "normal");
  const auto ms1 = std::find_if(maps.begin(), maps.end(), [](const Glimra::SwathMap& m) { return m.ms1; });
  ASSERT_NE(ms1, maps.end());
  // The strongest peaks of a spectrum at a mobility (+- tolerance), m/z at least 1 apart.
  const auto strongest = [](const Glimra::SpectrumPtr& s, double im, double tolerance, std::size_t count) {
    const auto& mz = s->getMZArray()->data;
    const auto& intensity = s->getIntensityArray()->data;
    const auto& mobility = s->getDriftTimeArray()->data;
    std::vector<std::size_t> order(mz.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return intensity[a] > intensity[b]; });
    std::vector<std::size_t> picked;
    for (const std::size_t i : order)
    {
      if (picked.size() == count) break;
      if (im >= 0 && std::abs(mobility[i] - im) > tolerance) continue;
      if (std::all_of(picked.begin(), picked.end(), [&](std::size_t p) { return std::abs(mz[p] - mz[i]) > 1.0; }))
        picked.push_back(i);
    }
    return picked;
  };
  int scored = 0, agreeing = 0;
  for (const auto& map : maps)
  {
    if (map.ms1) continue;
    const auto spectrum = map.sptr->getSpectrumById(0);
    ASSERT_TRUE(spectrum->getDriftTimeArray());
    const auto top = strongest(spectrum, -1.0, 0.0, 1);
    if (top.empty()) continue;
    const double im = spectrum->getDriftTimeArray()->data[top.front()];
    const auto fragments = strongest(spectrum, im, 0.015, 4);
    const auto precursor = strongest(ms1->sptr->getSpectrumById(0), im, 0.015, 1);
    if (fragments.size() < 4 || precursor.empty()) continue;
    FeatureScorer::AssayTraces at;
    at.rt = {map.sptr->getSpectrumMetaById(0).rt};
    for (const std::size_t i : fragments)
    {
      at.fragment_mz.push_back(spectrum->getMZArray()->data[i]);
      at.fragments.push_back({spectrum->getIntensityArray()->data[i]});
      at.library_intensities.push_back(spectrum->getIntensityArray()->data[i]);
    }
    at.precursor_mz = ms1->sptr->getSpectrumById(0)->getMZArray()->data[precursor.front()];
    at.ms1_isotopes = {{1.0}};
    PeakGroupPicker::PeakGroup apex_only;
    apex_only.apex_rt = at.rt.front();
    AssayMobilograms::fill(at, {im, 0.06, std::vector<double>(4, 0.01), at.precursor_mz, 0.01}, apex_only,
                           *map.sptr, ms1->sptr.get());
    const GRZFeatureRecord f = FeatureScorer::score(at, apex_only, 0.0, withMobilityScores());
    SCOPED_TRACE("window at " + std::to_string(at.precursor_mz));
    for (const char* name : {"im_xcorr_coelution", "im_xcorr_shape", "im_library_rise"})
    {
      ASSERT_TRUE(f.ms2_scores.count(name)) << name;
      EXPECT_TRUE(std::isfinite(f.ms2_scores.at(name))) << name;
    }
    EXPECT_GE(f.ms2_scores.at("im_xcorr_shape"), 0.0);
    EXPECT_LE(f.ms2_scores.at("im_xcorr_shape"), 1.0 + 1e-9);
    EXPECT_GE(f.ms2_scores.at("im_xcorr_coelution"), 0.0);
    EXPECT_LE(f.ms2_scores.at("im_xcorr_coelution"), static_cast<double>(AssayMobilograms::BINS));
    ++scored;
    // The distances exist where the fragments place the peak group.
    ASSERT_EQ(f.ms1_scores.count("im_ms1_delta"), f.ms2_scores.count("im_delta"));
    if (!f.ms2_scores.count("im_delta")) continue;
    EXPECT_TRUE(std::isfinite(f.ms2_scores.at("im_delta")));
    EXPECT_LE(f.ms2_scores.at("im_delta"), 0.06);
    EXPECT_LE(f.ms1_scores.at("im_ms1_delta"), 0.06);
    if (f.ms2_scores.at("im_delta") <= 0.01) ++agreeing;
  }
  EXPECT_GE(scored, 4);
  EXPECT_GE(agreeing, scored - 1);
}
