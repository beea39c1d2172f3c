// Scores of one peak group: evidence that only one fragment (or no precursor) carries cannot look
// like co-eluting fragments.
#include <zelvor/analysis/dia/scoring/FeatureScorer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Zelvor;

namespace
{
  constexpr std::size_t POINTS = 11, APEX = 5;

  // The declared defaults with the precursor-fragment correlation scores on.
  ScoreSettings withPrecursorScores()
  {
    ScoreSettings s;
    s.ms1_correlation = true;
    return s;
  }

  std::vector<double> gaussian(double height)
  {
    std::vector<double> t(POINTS);
    for (std::size_t i = 0; i < POINTS; ++i) t[i] = height * std::exp(-0.5 * std::pow((double(i) - APEX) / 1.5, 2));
    return t;
  }

  std::vector<double> spike(double height)
  {
    std::vector<double> t(POINTS, 0.0);
    t[APEX] = height;
    return t;
  }

  FeatureScorer::AssayTraces assay(const std::vector<std::vector<double>>& fragments,
                                   const std::vector<double>& precursor)
  {
    FeatureScorer::AssayTraces a;
    for (std::size_t i = 0; i < POINTS; ++i) a.rt.push_back(3.0 * double(i));
    a.fragments = fragments;
    a.library_intensities.assign(fragments.size(), 1.0);
    a.fragment_mz.assign(fragments.size(), 500.0);
    a.apex_mz_error_ppm.assign(fragments.size(), 0.0);
    a.apex_peak_intensity.assign(fragments.size(), 1.0);
    a.ms1_isotopes = {precursor, precursor, precursor};
    a.precursor_mz = 600.0;
    a.expected_rt = 15.0;
    return a;
  }
} // namespace

TEST(FeatureScorer, OneFragmentOrAnEmptyPrecursorIsNoCoelution)
{
  PeakGroupPicker::PeakGroup group;
  group.apex = APEX;
  group.left = 0;
  group.right = POINTS - 1;
  group.apex_rt = 15.0;
  group.right_rt = 30.0;
  const int worst_lag = static_cast<int>(POINTS / 2);
  const std::vector<double> empty(POINTS, 0.0);
  struct Case
  {
    std::string name;
    std::vector<std::vector<double>> fragments;
    std::vector<double> precursor;
    double coelution, shape_at_least, shape_at_most, ms1_coelution, log_sn_at_most;
  };
  // Six co-eluting fragments under their precursor; one spike over five empty traces (what a
  // random noise peak gives an absent precursor); the co-eluting fragments without any precursor.
  const std::vector<Case> cases = {
    {"co-eluting", std::vector<std::vector<double>>(6, gaussian(1e4)), gaussian(1e5), 0.0, 0.99, 1.0, 0.0, 10.0},
    {"lone spike", {spike(100.0), empty, empty, empty, empty, empty}, empty, double(worst_lag), 0.0, 0.0,
     double(worst_lag), std::log(100.0) / 6.0 + 1e-9},
    {"no precursor", std::vector<std::vector<double>>(6, gaussian(1e4)), empty, 0.0, 0.99, 1.0, double(worst_lag),
     10.0},
  };
  for (const auto& c : cases)
  {
    const GRZFeatureRecord f = FeatureScorer::score(assay(c.fragments, c.precursor), group, 0.0, withPrecursorScores());
    EXPECT_DOUBLE_EQ(f.ms2_scores.at("xcorr_coelution"), c.coelution) << c.name;
    EXPECT_GE(f.ms2_scores.at("xcorr_shape"), c.shape_at_least) << c.name;
    EXPECT_LE(f.ms2_scores.at("xcorr_shape"), c.shape_at_most + 1e-9) << c.name;
    EXPECT_DOUBLE_EQ(f.ms1_scores.at("ms1_xcorr_coelution"), c.ms1_coelution) << c.name;
    EXPECT_LE(f.ms2_scores.at("log_sn_score"), c.log_sn_at_most) << c.name;
    // The empty traces of the spike are the worst partners in the per-fragment scores too.
    for (std::size_t i = 1; c.name == "lone spike" && i < f.transitions.size(); ++i)
      EXPECT_DOUBLE_EQ(f.transitions[i].scores.at("xcorr_coelution"), worst_lag) << i;
  }
  // A lone spike stays far below the S/N of co-eluting fragments of the same height.
  const auto lone = FeatureScorer::score(assay(cases[1].fragments, empty), group, 0.0, withPrecursorScores());
  const auto six = FeatureScorer::score(assay(std::vector<std::vector<double>>(6, spike(100.0)), empty), group, 0.0, withPrecursorScores());
  EXPECT_NEAR(six.ms2_scores.at("log_sn_score"), std::log(100.0), 1e-9);
  EXPECT_NEAR(lone.ms2_scores.at("log_sn_score"), std::log(100.0) / 6.0, 1e-9);
}
