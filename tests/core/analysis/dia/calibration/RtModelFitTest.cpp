#include <zelvor/analysis/dia/calibration/CalibrantPeakChoice.h>
#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>
#include <zelvor/analysis/dia/calibration/RtModelFit.h>
#include <zelvor/analysis/dia/calibration/RtNormalizationSettings.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace Zelvor;

namespace
{
  constexpr double RUN_MIN = 0.0, RUN_MAX = 1800.0;

  // A library on a curved scale (-45..140) against a 30-minute run: the run RT of a library RT.
  double curvedRunRt(double library_rt)
  {
    const double bend = 1.2, u = (library_rt + 45.0) / 185.0;
    return 270.0 + 1260.0 * std::log1p((std::exp(bend) - 1.0) * u) / bend;
  }

  struct Calibrants
  {
    std::vector<std::pair<double, double>> pairs;
    std::vector<char> wrong; // the peak group is another's
  };

  // `good` calibrants spread over library RT lo..hi with 6 s scatter, and `wrong` ones at random run RTs.
  Calibrants simulate(std::size_t good, std::size_t wrong, double lo = -45.0, double hi = 140.0,
                      double wrong_offset = -1.0)
  {
    std::mt19937 rng(11);
    std::normal_distribution<double> scatter(0.0, 6.0);
    std::uniform_real_distribution<double> library_rt(lo, hi), run_rt(RUN_MIN, RUN_MAX), sign(-1.0, 1.0);
    Calibrants c;
    for (std::size_t i = 0; i < good + wrong; ++i)
    {
      const double x = library_rt(rng);
      const bool is_wrong = i >= good;
      double y = curvedRunRt(x) + scatter(rng);
      if (is_wrong) y = wrong_offset > 0 ? curvedRunRt(x) + (sign(rng) < 0 ? -wrong_offset : wrong_offset) : run_rt(rng);
      c.pairs.emplace_back(x, y);
      c.wrong.push_back(is_wrong);
    }
    return c;
  }

  RtNormalizationOptions settings(std::initializer_list<std::pair<const char*, ParamValue>> changes)
  {
    Param p = RtNormalizationSettings::defaults();
    for (const auto& [key, value] : changes) p.setValue(key, value);
    return RtNormalizationOptions::fromParam(p);
  }

  double worstError(const TransformationDescription& t, double lo, double hi)
  {
    double worst = 0.0;
    for (double x = lo; x <= hi; x += 1.0) worst = std::max(worst, std::abs(t.apply(x) - curvedRunRt(x)));
    return worst;
  }

  std::size_t count(const std::vector<char>& flags) { return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), 1)); }
} // namespace

// Each model recovers the curved scale from calibrants of which 40% are wrong peak groups: the
// inliers are the true calibrants over the whole range (a straight line through part of the
// curve would keep only that part), the non-linear models follow the curve, extrapolation
// continues it sanely, the linear model's own residuals span the curvature it cannot follow, and
// around the curve that follows the relation the calibrants scatter as little under every model.
TEST(RtModelFit, CurvedLibraryScaleRecoveredByEachModel)
{
  struct Case
  {
    const char* model;
    double max_error;          // s, over the calibrants' range
    double max_extrapolation;  // s, 15 library RT units (about 200 s) beyond them
  };
  const Case cases[] = {
    {"linear", 120.0, 1e9}, {"interpolated", 25.0, 150.0}, {"lowess", 12.0, 60.0}, {"b_spline", 12.0, 60.0}};
  const Calibrants c = simulate(150, 100);
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.model);
    const RtModelFitResult fit = RtModelFit::fit(c.pairs, RUN_MIN, RUN_MAX, settings({{"alignmentMethod", k.model}}));
    EXPECT_EQ(fit.model, k.model);
    std::size_t true_kept = 0, wrong_kept = 0;
    for (std::size_t i = 0; i < c.pairs.size(); ++i) (c.wrong[i] ? wrong_kept : true_kept) += fit.inlier[i];
    EXPECT_GE(true_kept, 140u);
    EXPECT_LE(wrong_kept, 6u);
    EXPECT_EQ(fit.bins_filled, 8u); // the run's first and last 3 minutes hold no peptides
    EXPECT_LT(worstError(fit.transformation, -40.0, 135.0), k.max_error);
    // Beyond the calibrants the relation continues along a line from the ends.
    EXPECT_LT(std::abs(fit.transformation.apply(-60.0) - curvedRunRt(-60.0)), k.max_extrapolation);
    EXPECT_LT(std::abs(fit.transformation.apply(155.0) - curvedRunRt(155.0)), k.max_extrapolation);
    // The window (half width) covers the model's error at the true calibrants.
    const double half = CalibrationWorkflow::rtWindowFromResiduals(fit.residuals, 0.99, 2.0, 0.0) / 2.0;
    double worst_true = 0.0;
    for (std::size_t i = 0; i < c.pairs.size(); ++i)
      if (!c.wrong[i]) worst_true = std::max(worst_true, std::abs(c.pairs[i].second - fit.transformation.apply(c.pairs[i].first)));
    EXPECT_GE(half, worst_true);
    if (std::string(k.model) != "linear")
    {
      EXPECT_LT(half, 90.0);
    }
    // Around the curve that follows the relation the window is as narrow whatever the model, and
    // centred on that curve (the model's RT plus the offset) it covers the true calibrants.
    ASSERT_EQ(fit.following_residuals.size(), count(fit.inlier));
    ASSERT_EQ(fit.following_offsets.size(), count(fit.inlier));
    const double following_half = CalibrationWorkflow::rtWindowFromResiduals(fit.following_residuals, 0.99, 2.0, 0.0) / 2.0;
    EXPECT_LT(following_half, 90.0);
    for (std::size_t i = 0, j = 0; i < c.pairs.size(); ++i)
    {
      if (!fit.inlier[i]) continue;
      const double centre = fit.transformation.apply(c.pairs[i].first) + fit.following_offsets[j++];
      if (!c.wrong[i]) EXPECT_LE(std::abs(c.pairs[i].second - centre), following_half) << c.pairs[i].first;
    }
  }
}

// Calibrants over part of the run cover fewer bins than MinBinsFilled: a curve cannot be
// trusted where there are none, so a non-linear model falls back to the line with a warning.
TEST(RtModelFit, CalibrantsMustSpreadOverTheGradient)
{
  struct Case
  {
    double lo, hi;       // library RT range of the calibrants
    int min_bins_filled, min_per_bin;
    std::size_t bins_filled;
    const char* model;   // fitted from "lowess"
  };
  const Case cases[] = {
    {-45.0, 140.0, 8, 1, 8, "lowess"},
    {-45.0, 40.0, 8, 1, 5, "linear"},  // the first half of the run only
    {-45.0, 40.0, 5, 1, 5, "lowess"},  // ... which is enough when five bins suffice
    {-45.0, 140.0, 8, 40, 0, "linear"}, // no bin holds 40 calibrants
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(testing::Message() << k.lo << ".." << k.hi << ", MinBinsFilled " << k.min_bins_filled);
    const Calibrants c = simulate(80, 0, k.lo, k.hi);
    ZelvorTest::LogCapture warnings(Logger::Channel::Warn);
    const RtModelFitResult fit =
      RtModelFit::fit(c.pairs, RUN_MIN, RUN_MAX,
                      settings({{"alignmentMethod", "lowess"}, {"MinBinsFilled", k.min_bins_filled},
                                {"MinPeptidesPerBin", k.min_per_bin}}));
    EXPECT_EQ(fit.bins_filled, k.bins_filled);
    EXPECT_EQ(fit.model, k.model);
    const bool fell_back = std::string(k.model) == "linear";
    EXPECT_EQ(warnings.str().find("MinBinsFilled") != std::string::npos, fell_back) << warnings.str();
    EXPECT_EQ(warnings.str().find("falling back to the 'linear' model") != std::string::npos, fell_back);
  }
}

// A library from another run: its scale steep at the run's start, the gradient's bend on top, a
// library RT scatter of 1.5% of the gradient, and at the steep start wrong peak groups where the
// middle's relation would continue. The consensus keeps the calibrants of the start (a curve too
// stiff for it took those wrong ones), so they cover the gradient and lowess is not given up.
TEST(RtModelFit, SteepStartOfABentRelationKept)
{
  const auto bent = [](double x) { return curvedRunRt(x) + 36.0 * std::sin(2.0 * M_PI * (curvedRunRt(x) - 270.0) / 1260.0); };
  std::mt19937 rng(90);
  std::normal_distribution<double> scatter(0.0, 27.0);
  std::uniform_real_distribution<double> library_rt(-45.0, 140.0), start(-45.0, -33.0), run_rt(RUN_MIN, RUN_MAX);
  Calibrants c;
  const auto add = [&](double x, double y, bool wrong) { c.pairs.emplace_back(x, y), c.wrong.push_back(wrong); };
  for (int i = 0; i < 110; ++i)
  {
    const double x = library_rt(rng);
    add(x, bent(x) + scatter(rng), false);
  }
  for (int i = 0; i < 8; ++i)
  {
    const double x = start(rng);
    add(x, bent(x) + scatter(rng), false);
    add(x, bent(-20.0) + 5.0 * (x + 20.0), true); // the middle's relation continued
  }
  for (int i = 0; i < 70; ++i) add(library_rt(rng), run_rt(rng), true);

  const RtModelFitResult fit = RtModelFit::fit(c.pairs, RUN_MIN, RUN_MAX, settings({{"alignmentMethod", "lowess"}}));
  EXPECT_EQ(fit.model, "lowess");
  EXPECT_EQ(fit.bins_filled, 8u);
  std::size_t start_true = 0, start_kept = 0, wrong_kept = 0;
  for (std::size_t i = 0; i < c.pairs.size(); ++i)
  {
    if (c.wrong[i]) wrong_kept += fit.inlier[i];
    else if (c.pairs[i].first < -33.0) ++start_true, start_kept += fit.inlier[i];
  }
  EXPECT_GE(start_kept, start_true * 3 / 4) << start_true;
  EXPECT_LE(wrong_kept, 8u);
  EXPECT_LT(std::abs(fit.transformation.apply(-40.0) - bent(-40.0)), 40.0);
}

// A model that cannot be fitted says so and names its fall-back.
TEST(RtModelFit, UnfittableModelWarnsAndFallsBack)
{
  struct Case
  {
    std::size_t calibrants;
    RtNormalizationOptions settings;
    const char* model, *warning;
  };
  const Case cases[] = {
    {5, settings({{"alignmentMethod", "lowess"}, {"MinBinsFilled", 1}}), "linear", "calibrants are too few (the 'lowess' model needs 8)"},
    {12, settings({{"alignmentMethod", "b_spline"}, {"b_spline:num_nodes", 20}, {"MinBinsFilled", 1}}), "linear", "the 'b_spline' model needs 24"},
    {2, settings({{"alignmentMethod", "interpolated"}, {"MinBinsFilled", 1}}), "linear", "the 'interpolated' model needs 3"},
    {60, settings({{"alignmentMethod", "lowess"}, {"lowess:auto_span_grid", "0.01,0.02"}}), "lowess",
     "no LOWESS span of lowess:auto_span_grid '0.01,0.02' lies within"},
    {60, settings({{"alignmentMethod", "lowess"}, {"lowess:auto_span_grid", "fast"}}), "lowess", "using span 0.05"},
    {60, settings({{"RANSACMaxPercentRTThreshold", 0}}), "linear", "all 60 calibrants are used, outliers included"},
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.warning);
    const Calibrants c = simulate(k.calibrants, 0);
    ZelvorTest::LogCapture warnings(Logger::Channel::Warn);
    const RtModelFitResult fit = RtModelFit::fit(c.pairs, RUN_MIN, RUN_MAX, k.settings);
    EXPECT_EQ(fit.model, k.model);
    EXPECT_NE(warnings.str().find(k.warning), std::string::npos) << warnings.str();
    EXPECT_TRUE(std::isfinite(fit.transformation.apply(50.0)));
    if (fit.model == "lowess")
    {
      EXPECT_DOUBLE_EQ(fit.lowess_span, 0.05);
    }
  }
}

// Each RT normalisation key changes the fitted model, its inliers or its window as named.
TEST(RtModelFit, KeysChangeTheFit)
{
  // Wrong peak groups 21 s off (3.5 scatter sd): within a 3% RANSAC threshold (54 s) and four
  // robust scales of the curve, outside a 1% threshold (18 s) and Chauvenet's limit.
  const Calibrants near = simulate(120, 4, -45.0, 140.0, 21.0);
  const auto fit = [&](std::initializer_list<std::pair<const char*, ParamValue>> changes) {
    return RtModelFit::fit(near.pairs, RUN_MIN, RUN_MAX, settings(changes));
  };
  const RtModelFitResult lowess = fit({{"alignmentMethod", "lowess"}});
  EXPECT_GE(lowess.lowess_span, 0.15); // chosen from the grid within 0.15..0.8
  EXPECT_LE(lowess.lowess_span, 0.8);
  EXPECT_DOUBLE_EQ(fit({{"alignmentMethod", "lowess"}, {"lowess:auto_span", "false"}}).lowess_span, 0.05);
  EXPECT_GE(fit({{"alignmentMethod", "lowess"}, {"lowess:auto_span", "false"}, {"lowess:span", 0.0}}).lowess_span, 0.15);
  EXPECT_DOUBLE_EQ(fit({{"alignmentMethod", "lowess"}, {"lowess:auto_span_grid", "0.5,0.9"}}).lowess_span, 0.5);
  EXPECT_DOUBLE_EQ(fit({{"alignmentMethod", "lowess"}, {"lowess:auto_span_min", 0.6}}).lowess_span, 0.7);
  EXPECT_DOUBLE_EQ(fit({{"alignmentMethod", "lowess"}, {"lowess:auto_span_max", 0.2}}).lowess_span, 0.15);
  // Without a grid the candidates run evenly from auto_span_min to auto_span_max.
  EXPECT_EQ(RtModelFit::spanCandidates("", 0.15, 0.85).size(), 8u);
  EXPECT_DOUBLE_EQ(RtModelFit::spanCandidates("", 0.15, 0.85).back(), 0.85);
  const double even = fit({{"alignmentMethod", "lowess"}, {"lowess:auto_span_grid", ""}}).lowess_span;
  const std::vector<double> evenly = RtModelFit::spanCandidates("", 0.15, 0.8);
  EXPECT_NE(std::find(evenly.begin(), evenly.end(), even), evenly.end()) << even;

  const RtModelFitResult few_nodes = fit({{"alignmentMethod", "b_spline"}, {"b_spline:num_nodes", 0}});
  const RtModelFitResult many_nodes = fit({{"alignmentMethod", "b_spline"}, {"b_spline:num_nodes", 12}});
  EXPECT_GT(std::abs(few_nodes.transformation.apply(0.0) - many_nodes.transformation.apply(0.0)), 0.5);

  // The outlier keys: a tighter RANSAC band leaves the near misses out; so does Chauvenet's criterion.
  const RtModelFitResult wide = fit({});
  const RtModelFitResult tight = fit({{"RANSACMaxPercentRTThreshold", 1}});
  const RtModelFitResult chauvenet = fit({{"useIterativeChauvenet", "true"}});
  EXPECT_LT(count(tight.inlier), count(wide.inlier));
  EXPECT_LE(count(chauvenet.inlier), count(wide.inlier));
  std::size_t wrong_wide = 0, wrong_chauvenet = 0;
  for (std::size_t i = 0; i < near.pairs.size(); ++i)
    if (near.wrong[i]) wrong_wide += wide.inlier[i], wrong_chauvenet += chauvenet.inlier[i];
  EXPECT_LT(wrong_chauvenet, wrong_wide);
  EXPECT_LT(CalibrationWorkflow::rtWindowFromResiduals(tight.residuals, 0.99, 2.0, 0.0),
            CalibrationWorkflow::rtWindowFromResiduals(wide.residuals, 0.99, 2.0, 0.0));
  // With many wrong peak groups, one RANSAC proposal is not enough.
  const Calibrants many_wrong = simulate(150, 100);
  const RtModelFitResult thorough = RtModelFit::fit(many_wrong.pairs, RUN_MIN, RUN_MAX, settings({}));
  const RtModelFitResult one = RtModelFit::fit(many_wrong.pairs, RUN_MIN, RUN_MAX, settings({{"RANSACMaxIterations", 1}}));
  EXPECT_NE(one.inlier, thorough.inlier);
}

// estimateBestPeptides chooses each calibrant's peak group by its quality, and the cutoffs
// leave out peak groups (InitialQualityCutoff) and calibrants (OverallQualityCutoff).
TEST(CalibrantPeakChoice, QualityCutoffsChooseAndDrop)
{
  Glimra::LightTargetedExperiment calibrants;
  calibrants.compounds.resize(1);
  calibrants.compounds[0].rt = 10.0;
  const auto peak = [](double rt, double shape, double coelution, double library, double dotprod, double log_sn) {
    GRZFeatureRecord f;
    f.exp_rt = rt;
    f.ms2_scores = {{"xcorr_shape_weighted", shape}, {"xcorr_coelution_weighted", coelution},
                    {"library_corr", library}, {"library_dotprod", dotprod}, {"log_sn_score", log_sn}};
    return f;
  };
  GlimraWorkflow::ScoredAssay assay;
  // Peak A: the default rating prefers it (high dot product, loud); peak B has the better shape and library correlation.
  assay.features = {peak(100.0, 0.70, 0.0, 0.1, 0.99, 9.0), peak(200.0, 0.95, 0.0, 0.9, 0.80, 2.4)};
  const std::vector<GlimraWorkflow::ScoredAssay> scored = {assay};
  struct Case
  {
    RtNormalizationOptions settings;
    std::size_t found;
    double run_rt;
  };
  const Case cases[] = {
    {settings({}), 1, 100.0},
    {settings({{"estimateBestPeptides", "true"}}), 1, 200.0},
    {settings({{"estimateBestPeptides", "true"}, {"InitialQualityCutoff", 0.99}}), 0, 0.0},
    {settings({{"estimateBestPeptides", "true"}, {"OverallQualityCutoff", 9.5}}), 0, 0.0},
    {settings({{"OverallQualityCutoff", 9.5}}), 1, 100.0}, // the cutoffs act with estimateBestPeptides only
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
  {
    SCOPED_TRACE(i);
    const CalibrantPeaks peaks = CalibrantPeakChoice::choose(scored, calibrants, cases[i].settings);
    ASSERT_EQ(peaks.pairs.size(), cases[i].found);
    EXPECT_EQ(peaks.below_quality, 1 - cases[i].found);
    if (cases[i].found)
    {
      EXPECT_DOUBLE_EQ(peaks.pairs[0].second, cases[i].run_rt);
    }
  }
}
