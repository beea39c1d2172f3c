// The RT model of a run from its calibrants' (library RT, run RT) pairs, as the RT
// normalisation settings ask: robust inliers (RtCurveConsensus under the RANSAC keys and
// "useIterativeChauvenet"), their coverage of the run ("NrRTBins", "MinPeptidesPerBin",
// "MinBinsFilled"), and the model "alignmentMethod" names fitted to them (fitModel). Each
// calibrant's out-of-fold residual (predicted by the model fitted without its fold) is what the
// RT window must cover; so are its out-of-fold residuals around the robust local curve that
// follows the relation whatever the model (the inlier search's), for a model that misses it.
//
// fitModel is the one fit of a named model: from the calibrants, and to the points of a
// transformation file given instead of them. "lowess" interpolates linearly between its smoothed
// points with "lowess:span" or a span chosen by cross-validation, "b_spline" takes
// "b_spline:num_nodes"; a model that cannot be fitted falls back to "linear" with a warning.
#pragma once

#include <zelvor/analysis/dia/calibration/RtNormalizationSettings.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  struct RtModelFitResult
  {
    TransformationDescription transformation; // library RT -> run RT, fitted to the inliers
    std::string model;                        // the fitted model (after a fall-back)
    double lowess_span = -1.0;                // the span of a "lowess" model
    std::vector<char> inlier;                 // per pair
    std::vector<double> residuals;            // out-of-fold residuals of the inliers (s)
    // Around the curve that follows the relation (empty with too few inliers for it): the inliers'
    // out-of-fold residuals, and the curve's RT minus the model's at each inlier (s).
    std::vector<double> following_residuals, following_offsets;
    double slope = 1.0, intercept = 0.0;      // least-squares line of the inliers
    std::size_t bins_filled = 0;              // RT bins holding at least MinPeptidesPerBin inliers
  };

  // The model a fit ended with.
  struct RtModelChoice
  {
    std::string model;                     // after a fall-back
    double lowess_span = -1.0;             // the span of a "lowess" model
    TransformationModelSettings settings;  // the model's settings
  };

  class RtModelFit
  {
  public:
    // Folds of the cross-validation (fewer with fewer points).
    static constexpr std::size_t FOLDS = 10;

    // `run_min`..`run_max`: the run's RT range (bins and the RANSAC threshold refer to it).
    static RtModelFitResult fit(const std::vector<std::pair<double, double>>& pairs, double run_min, double run_max,
                                const RtNormalizationOptions& options);

    // Fits `model` (options.method, or "linear" when the caller fell back already) under the
    // options to the transformation's own points.
    static RtModelChoice fitModel(TransformationDescription& transformation, const std::string& model,
                                  const RtModelOptions& options);

    // The fewest inliers a model needs ("b_spline" depends on its node count).
    static std::size_t minimumPoints(const std::string& model, int num_nodes);

    // Bins of equal width over run_min..run_max holding at least `min_per_bin` of the run RTs.
    static std::size_t coveredBins(const std::vector<double>& run_rts, double run_min, double run_max, int bins,
                                   int min_per_bin);

    // Span candidates without a grid: evenly spaced from the lowest to the highest.
    static constexpr int EVEN_SPANS = 8;

    // Span candidates of the grid text within [lowest, highest] and (0, 1], ascending; without a
    // grid (empty text) EVEN_SPANS from lowest to highest; empty when none is (or the text holds
    // something other than numbers).
    static std::vector<double> spanCandidates(const std::string& grid, double lowest, double highest);

    // Out-of-fold residuals (run RT minus prediction) of `points` under a model of the type and
    // settings given, folds by library RT rank.
    static std::vector<double> outOfFoldResiduals(const std::vector<std::pair<double, double>>& points,
                                                  const std::string& model, const TransformationModelSettings& settings);
  };
} // namespace Zelvor
