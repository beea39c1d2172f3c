// The scoring tree's keys act on the scores a peak group gets: every Scores:use_* switch removes
// exactly its columns from the working file's layout, and each other key changes the value it
// names.
#include <zelvor/analysis/dia/scoring/FeatureScorer.h>
#include <zelvor/analysis/dia/scoring/ScoringDefaults.h>
#include <zelvor/analysis/dia/scoring/ScoreSettings.h>
#include <zelvor/base/Param.h>
#include <zelvor/format/grz/GRZFeatureBatch.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace Zelvor;

namespace
{
  constexpr std::size_t POINTS = 21, APEX = 10;

  std::vector<double> peak(double height, double centre = APEX, double width = 2.0, double floor = 10.0)
  {
    std::vector<double> t(POINTS);
    for (std::size_t i = 0; i < POINTS; ++i) t[i] = floor + height * std::exp(-0.5 * std::pow((double(i) - centre) / width, 2));
    return t;
  }

  // Four co-eluting fragments under their precursor, with the spectrum scores the extraction
  // fills per peak group and the mobilograms of the ion-mobility scores.
  FeatureScorer::AssayTraces assay()
  {
    FeatureScorer::AssayTraces a;
    for (std::size_t i = 0; i < POINTS; ++i) a.rt.push_back(100.0 + 3.0 * double(i));
    a.fragments = {peak(1e4), peak(5e3, 10.5), peak(2e3, 9.5), peak(1e3)};
    a.library_intensities = {10, 5, 2, 1};
    a.fragment_mz = {400, 500, 600, 700};
    a.apex_mz_error_ppm = {1.0, -2.0, 3.0, 0.5};
    a.apex_peak_intensity = {1e4, 5e3, 2e3, 1e3};
    a.spectrum_scores = {{"isotope_correlation", 0.9}, {"isotope_overlap", 0.0}};
    a.ms1_isotopes = {peak(1e5), peak(6e4), peak(2e4)};
    a.ms1_apex_ppm = 2.0;
    a.ms1_spectrum_scores = {{"ms1_isotope_correlation", 0.95}, {"ms1_isotope_overlap", 0.0}};
    a.precursor_mz = 600.0;
    a.library_rt = 40.0;
    a.expected_rt = 130.0;
    a.im_axis = {0.8, 0.825, 0.85, 0.875, 0.9, 0.925, 0.95, 0.975, 1.0};
    a.fragment_mobilograms.assign(4, {1, 1, 1, 5, 50, 5, 1, 1, 1});
    a.ms1_mobilogram = {1, 1, 1, 5, 50, 5, 1, 1, 1};
    a.library_im = 0.9;
    return a;
  }

  PeakGroupPicker::PeakGroup group()
  {
    PeakGroupPicker::PeakGroup g;
    g.left = 4;
    g.apex = APEX;
    g.right = 16;
    g.apex_rt = 130.0;
    g.left_rt = 112.0;
    g.right_rt = 148.0;
    return g;
  }

  const std::vector<std::string> SWITCHES = {
    "shape_score",    "coelution_score", "rt_score",       "library_score",   "intensity_score",
    "nr_peaks_score", "total_xic_score", "total_mi_score", "sn_score",        "mi_score",
    "dia_scores",     "ms1_correlation", "ms1_fullscan",   "ms1_mi",          "uis_scores",
    "peak_shape_metrics", "ion_mobility_scores", "elution_model_score"};

  // The workflow's defaults with every switch on.
  Param allOn()
  {
    Param p = scoringDefaults();
    for (const auto& name : SWITCHES) p.setValue("Scores:use_" + name, "true", "");
    return p;
  }

  GRZFeatureRecord scoreWith(const Param& p, double norm_rt = 42.0)
  {
    return FeatureScorer::score(assay(), group(), norm_rt, ScoreSettings::fromParam(p));
  }

  // The VAR_ columns a batch of this one record lays out, at every level.
  std::set<std::string> columns(GRZFeatureRecord record)
  {
    std::vector<GRZFeatureRecord> records{std::move(record)};
    const GRZFeatureBatch batch(std::move(records));
    std::set<std::string> out;
    for (const auto* level : {&batch.layout().ms1, &batch.layout().ms2, &batch.layout().transitions})
      out.insert(level->columns().begin(), level->columns().end());
    return out;
  }
} // namespace

TEST(ScoreSwitches, EachSwitchRemovesExactlyItsColumns)
{
  struct Case
  {
    std::string key;
    std::set<std::string> gone; // columns that only this switch holds
  };
  const std::vector<Case> cases = {
    {"shape_score", {"VAR_XCORR_SHAPE", "VAR_XCORR_SHAPE_WEIGHTED"}},
    {"coelution_score", {"VAR_XCORR_COELUTION", "VAR_XCORR_COELUTION_WEIGHTED"}},
    {"rt_score", {"VAR_NORM_RT_SCORE", "VAR_RT_DEVIATION"}},
    {"library_score", {"VAR_LIBRARY_CORR", "VAR_LIBRARY_RMSD", "VAR_LIBRARY_DOTPROD", "VAR_LIBRARY_MANHATTAN"}},
    {"intensity_score", {"VAR_INTENSITY_SCORE", "VAR_LOG_INTENSITY"}},
    {"nr_peaks_score", {"VAR_NR_PEAKS"}},
    {"total_xic_score", {"VAR_TOTAL_XIC"}},
    {"total_mi_score", {"VAR_TOTAL_MI_SCORE"}},
    {"sn_score", {"VAR_LOG_SN_SCORE"}},
    {"mi_score", {"VAR_MI_SCORE", "VAR_MI_SCORE_WEIGHTED"}},
    {"dia_scores", {"VAR_MASSDEV_SCORE", "VAR_MASSDEV_SCORE_WEIGHTED", "VAR_ISOTOPE_CORRELATION", "VAR_ISOTOPE_OVERLAP"}},
    {"ms1_correlation", {"VAR_MS1_XCORR_COELUTION", "VAR_MS1_XCORR_SHAPE"}},
    {"ms1_fullscan", {"VAR_MS1_PPM_DIFF", "VAR_MS1_ISOTOPE_CORRELATION", "VAR_MS1_ISOTOPE_OVERLAP"}},
    {"ms1_mi", {"VAR_MS1_MI_SCORE"}},
    {"peak_shape_metrics",
     {"VAR_WIDTH_AT_5", "VAR_WIDTH_AT_10", "VAR_WIDTH_AT_50", "VAR_TAILING_FACTOR", "VAR_ASYMMETRY_FACTOR",
      "VAR_POINTS_ACROSS_BASELINE", "VAR_POINTS_ACROSS_HALF_HEIGHT", "VAR_BASELINE_DELTA_TO_HEIGHT"}},
    {"ion_mobility_scores", {"VAR_IM_XCORR_COELUTION", "VAR_IM_XCORR_SHAPE", "VAR_IM_LIBRARY_RISE", "VAR_IM_DELTA",
                             "VAR_IM_MS1_DELTA"}},
    {"elution_model_score", {"VAR_ELUTION_MODEL_FIT_SCORE"}},
  };
  const std::set<std::string> all = columns(scoreWith(allOn()));
  std::set<std::string> covered;
  for (const auto& c : cases)
  {
    Param p = allOn();
    p.setValue("Scores:use_" + c.key, "false", "");
    const std::set<std::string> left = columns(scoreWith(p));
    std::set<std::string> expected;
    for (const auto& column : all)
      if (!c.gone.count(column)) expected.insert(column);
    EXPECT_EQ(left, expected) << c.key;
    for (const auto& column : c.gone) EXPECT_TRUE(all.count(column)) << c.key << " " << column;
    covered.insert(c.gone.begin(), c.gone.end());
  }
  // Every column of the peak group belongs to one switch (uis_scores decides which transitions
  // are scored, not a column).
  EXPECT_EQ(covered, all);

  // All switches off: no score columns at all; the quantities stay.
  Param none = allOn();
  for (const auto& name : SWITCHES) none.setValue("Scores:use_" + name, "false", "");
  const GRZFeatureRecord bare = scoreWith(none);
  EXPECT_TRUE(columns(bare).empty());
  EXPECT_GT(bare.ms2_area_intensity, 0.0);
}

TEST(ScoreSwitches, OtherKeysChangeWhatTheyName)
{
  const Param defaults = allOn();
  const GRZFeatureRecord base = scoreWith(defaults);
  auto with = [&](const std::string& key, const ParamValue& value) {
    Param p = defaults;
    p.setValue(key, value, "");
    return scoreWith(p);
  };
  // The normalized RT deviation (|42 - 40| = 2) is divided by the factor.
  EXPECT_NEAR(base.ms2_scores.at("norm_rt_score"), 2.0 / 100.0, 1e-12);
  EXPECT_NEAR(with("rt_normalization_factor", 1.0).ms2_scores.at("norm_rt_score"), 2.0, 1e-12);
  // Points below the cutoff add nothing to the areas; the scores stay.
  const GRZFeatureRecord cut = with("quantification_cutoff", 2000.0);
  EXPECT_LT(cut.ms2_area_intensity, base.ms2_area_intensity * 0.9);
  EXPECT_DOUBLE_EQ(cut.transitions[3].area_intensity, 0.0); // the 1,000-high fragment
  EXPECT_LT(cut.ms1_area_intensity, base.ms1_area_intensity);
  EXPECT_EQ(cut.ms2_scores, base.ms2_scores);
  // One transition: no scores between fragments or against the library pattern.
  const GRZFeatureRecord single = with("scoring_model", "single_transition");
  for (const char* name : {"xcorr_shape", "xcorr_coelution", "library_corr", "mi_score", "total_mi_score"})
    EXPECT_EQ(single.ms2_scores.count(name), 0u) << name;
  EXPECT_EQ(single.ms2_scores.count("log_sn_score"), 1u);
  // The picker's total mutual information fills TOTAL_MI without adding the score.
  Param total = defaults;
  total.setValue("Scores:use_total_mi_score", "false", "");
  EXPECT_DOUBLE_EQ(scoreWith(total).ms2_total_mi, 0.0);
  total.setValue("TransitionGroupPicker:compute_total_mi", "true", "");
  const GRZFeatureRecord picked = scoreWith(total);
  EXPECT_GT(picked.ms2_total_mi, 0.5);
  EXPECT_EQ(picked.ms2_scores.count("total_mi_score"), 0u);
  // A single iteration of the elution-model fit leaves it further from the trace.
  EXPECT_LT(with("EMGScoring:max_iteration", 1).ms2_scores.at("elution_model_fit_score"),
            base.ms2_scores.at("elution_model_fit_score"));
}

TEST(ScoreSwitches, IdentifyingTransitionThresholds)
{
  const auto a = assay();
  const std::vector<double> weak = peak(50.0); // apex S/N 4.9 (60 over the median 12.2), area 380 over the group
  struct Case
  {
    double sn, area;
    bool reported;
  };
  const Case cases[] = {{-1, 0, true}, {4, 0, true}, {6, 0, false}, {-1, 300, true}, {-1, 500, false}};
  for (const auto& c : cases)
  {
    Param p = allOn();
    p.setValue("uis_threshold_sn", c.sn, "");
    p.setValue("uis_threshold_peak_area", c.area, "");
    const auto t = FeatureScorer::scoreTransition(a, group(), weak, 0.0, ScoreSettings::fromParam(p));
    EXPECT_EQ(t.transition_id != FeatureScorer::NOT_REPORTED, c.reported) << c.sn << " " << c.area;
  }
}
