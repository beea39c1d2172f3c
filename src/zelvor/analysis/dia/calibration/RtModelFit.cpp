/*
 * Calibrates run RT against library RT. fit first keeps the calibrants that RtCurveConsensus
 * finds, with a threshold that is a percentage of the run's RT range. It then counts the RT bins
 * those calibrants cover and fits the requested model through fitModel. fitModel switches to
 * "linear" when there are too few calibrants, too few covered bins, or the fit throws. For
 * "lowess" the span is either fixed or chosen by cross-validated error over a grid. After the fit,
 * fit records the chosen model's out-of-fold residuals, residuals and offsets around a local
 * lowess curve, and the slope and intercept of a plain linear fit.
 */
#include <zelvor/analysis/dia/calibration/RtModelFit.h>

#include <zelvor/analysis/dia/calibration/RtCurveConsensus.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/StringUtils.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <sstream>

namespace Zelvor
{
  namespace
  {
    // Keeps the input order. `use` must have an entry for every pair.
    std::vector<std::pair<double, double>> flagged(const std::vector<std::pair<double, double>>& pairs,
                                                   const std::vector<char>& use)
    {
      std::vector<std::pair<double, double>> kept;
      for (std::size_t i = 0; i < pairs.size(); ++i)
        if (use[i]) kept.push_back(pairs[i]);
      return kept;
    }

    double meanAbsolute(const std::vector<double>& values)
    {
      double sum = 0.0;
      for (double v : values) sum += std::abs(v);
      // An empty list gives 0 rather than dividing by zero.
      return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
    }

    TransformationModelSettings lowessSettings(double span)
    {
      // Linear interpolation between the smoothed points and linear extension from the ends.
      return {{"span", TransformationModel::formatNumber(span)},
              {"interpolation_type", "linear"},
              {"extrapolation_type", "four-point-linear"}};
    }

    // The span of a lowess model: "lowess:span", or with "lowess:auto_span" (or a span of 0) the
    // candidate of the grid with the smallest mean absolute out-of-fold residual (the larger on a tie).
    double lowessSpan(const std::vector<std::pair<double, double>>& points, const RtModelOptions& o)
    {
      const double fixed = o.span;
      // A span of 0 (or below) starts the search even when auto_span is off.
      if (!o.auto_span && fixed > 0.0) return fixed;
      const double lowest = o.auto_span_min, highest = o.auto_span_max;
      const std::vector<double> candidates = RtModelFit::spanCandidates(o.auto_span_grid, lowest, highest);
      if (candidates.empty())
      {
        // Without candidates, the fixed span is used when positive. Otherwise the midpoint of the
        // range is used, clamped to [0.01, 1]: a range of 0.1..0.5 gives 0.3.
        const double span = fixed > 0.0 ? fixed : std::clamp((lowest + highest) / 2.0, 0.01, 1.0);
        getThreadLocalLogWarn() << "RT calibration: no LOWESS span of lowess:auto_span_grid '" << o.auto_span_grid
                                << "' lies within lowess:auto_span_min " << lowest << " .. lowess:auto_span_max "
                                << highest << "; using span " << span << " instead." << std::endl;
        return span;
      }
      double best = candidates.front(), best_error = std::numeric_limits<double>::infinity();
      for (double span : candidates)
      {
        const double error = meanAbsolute(RtModelFit::outOfFoldResiduals(points, "lowess", lowessSettings(span)));
        // The candidates come ascending, so a later span wins within a relative tolerance of 1e-9:
        // errors 2.0 at 0.2 and 2.0 at 0.4 pick 0.4. best_error keeps the lowest error seen. The
        // first candidate always replaces the infinite start.
        if (error <= best_error * (1.0 + 1e-9)) best = span, best_error = std::min(error, best_error);
      }
      return best;
    }

    TransformationModelSettings modelSettings(const std::string& model, int num_nodes, double span)
    {
      if (model == "lowess") return lowessSettings(span);
      if (model == "b_spline") return {{"num_nodes", std::to_string(num_nodes)}, {"extrapolate", "linear"}};
      // Through every calibrant; outside them along the slope of all of them, from the end points.
      if (model == "interpolated") return {{"interpolation_type", "linear"}, {"extrapolation_type", "global-linear"}};
      // Every other model name, "linear" included, receives only this setting.
      return {{"symmetric_regression", "false"}};
    }

    // The residuals and offsets around the robust local curve that follows the inliers' relation
    // (RtCurveConsensus's), with enough inliers for it and where it can be fitted.
    void followRelation(const std::vector<std::pair<double, double>>& kept, RtModelFitResult& result)
    {
      // Below eight calibrants the following residuals and offsets are left as they are.
      if (kept.size() < RtModelFit::minimumPoints("lowess", 0)) return;
      const TransformationModelSettings settings = lowessSettings(RtCurveConsensus::followingSpan(kept.size()));
      try
      {
        TransformationDescription curve;
        curve.setDataPoints(kept);
        curve.fitModel("lowess", settings);
        std::vector<double> offsets;
        for (const auto& point : kept)
          offsets.push_back(curve.apply(point.first) - result.transformation.apply(point.first));
        result.following_residuals = RtModelFit::outOfFoldResiduals(kept, "lowess", settings);
        result.following_offsets = std::move(offsets);
      }
      catch (const Exception::BaseException&)
      {
        // If the out-of-fold pass throws, the offsets are never assigned either.
        result.following_residuals.clear(); // the model's residuals alone set the window
      }
    }

    void warnFallBack(const std::string& model, const std::string& reason)
    {
      getThreadLocalLogWarn() << "RT calibration: " << reason << "; the '" << model
                              << "' model cannot be fitted reliably, falling back to the 'linear' model." << std::endl;
    }
  } // namespace

  std::size_t RtModelFit::minimumPoints(const std::string& model, int num_nodes)
  {
    if (model == "interpolated") return 3;
    if (model == "lowess") return 8;
    // Negative node counts are read as zero, so b_spline needs at least 4.
    if (model == "b_spline") return static_cast<std::size_t>(std::max(0, num_nodes)) + 4;
    return 2;
  }

  std::size_t RtModelFit::coveredBins(const std::vector<double>& run_rts, double run_min, double run_max, int bins,
                                      int min_per_bin)
  {
    // Nonpositive bin counts become one bin.
    bins = std::max(bins, 1);
    std::vector<int> count(static_cast<std::size_t>(bins), 0);
    // Example: run 0..600 with 6 bins gives bins 100 s wide. An RT of 250 falls in bin 2. An RT
    // exactly at run_max would give position 6 and is clamped into bin 5, as any RT outside the
    // range is clamped into an end bin.
    const double width = std::max(run_max - run_min, 1e-9) / bins;
    for (double rt : run_rts)
    {
      const double position = std::floor((rt - run_min) / width);
      ++count[static_cast<std::size_t>(std::clamp(position, 0.0, static_cast<double>(bins - 1)))];
    }
    return static_cast<std::size_t>(std::count_if(count.begin(), count.end(), [&](int c) { return c >= min_per_bin; }));
  }

  std::vector<double> RtModelFit::spanCandidates(const std::string& grid, double lowest, double highest)
  {
    std::vector<double> spans;
    // A blank grid with a valid range spaces EVEN_SPANS values evenly from lowest to highest,
    // capped at 1. The cap, or lowest == highest, creates adjacent duplicates, which unique then
    // removes.
    if (StringUtils::trim(grid).empty() && lowest > 0.0 && lowest <= highest)
    {
      for (int step = 0; step < EVEN_SPANS; ++step)
        spans.push_back(std::min(1.0, lowest + (highest - lowest) * step / (EVEN_SPANS - 1)));
      spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
      return spans;
    }
    // Otherwise the grid is a comma-separated list. Any item that does not parse empties the whole
    // result. Values outside (0, 1] or outside [lowest, highest] are dropped without notice.
    std::stringstream items(grid);
    std::string item;
    while (std::getline(items, item, ','))
    {
      double span = 0.0;
      if (!StringUtils::tryToDouble(StringUtils::trim(item), span)) return {};
      if (span > 0.0 && span <= 1.0 && span >= lowest && span <= highest) spans.push_back(span);
    }
    std::sort(spans.begin(), spans.end());
    spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
    return spans;
  }

  std::vector<double> RtModelFit::outOfFoldResiduals(const std::vector<std::pair<double, double>>& points,
                                                     const std::string& model,
                                                     const TransformationModelSettings& settings)
  {
    const std::size_t n = points.size();
    std::vector<std::size_t> rank(n);
    std::iota(rank.begin(), rank.end(), 0);
    // Folds are dealt round-robin by library-RT rank, so each fold spans the whole RT range
    // instead of one stretch. With three folds, ranks 0..6 go to folds 0, 1, 2, 0, 1, 2, 0.
    std::stable_sort(rank.begin(), rank.end(), [&](std::size_t a, std::size_t b) { return points[a].first < points[b].first; });
    std::vector<std::size_t> fold(n);
    // There are never more folds than points. The max with 1 keeps the modulo defined when there
    // are no points.
    const std::size_t folds = std::min(FOLDS, n);
    for (std::size_t r = 0; r < n; ++r) fold[rank[r]] = r % std::max<std::size_t>(folds, 1);

    TransformationDescription whole;
    whole.setDataPoints(points);
    // The full fit provides in-sample residuals that stand wherever a fold cannot be fitted. A
    // failure here is not caught.
    whole.fitModel(model, settings);
    std::vector<double> residuals(n);
    for (std::size_t i = 0; i < n; ++i) residuals[i] = points[i].second - whole.apply(points[i].first);
    if (n < 3) return residuals;
    for (std::size_t f = 0; f < folds; ++f)
    {
      std::vector<std::pair<double, double>> training;
      for (std::size_t i = 0; i < n; ++i)
        if (fold[i] != f) training.push_back(points[i]);
      TransformationDescription part;
      part.setDataPoints(training);
      try
      {
        part.fitModel(model, settings);
      }
      catch (const Exception::BaseException&)
      {
        continue; // too few points without the fold: their in-sample residuals stand
      }
      for (std::size_t i = 0; i < n; ++i)
        if (fold[i] == f) residuals[i] = points[i].second - part.apply(points[i].first);
    }
    return residuals;
  }

  RtModelChoice RtModelFit::fitModel(TransformationDescription& transformation, const std::string& model,
                                     const RtModelOptions& options)
  {
    RtModelChoice choice;
    choice.model = model;
    const auto& points = transformation.getDataPoints();
    const std::size_t needed = minimumPoints(model, options.num_nodes);
    // "linear" is never rejected for too few points; its own fit decides.
    if (model != "linear" && points.size() < needed)
    {
      warnFallBack(model, std::to_string(points.size()) + " calibrants are too few (the '" + model +
                            "' model needs " + std::to_string(needed) + ")");
      choice.model = "linear";
    }
    if (choice.model == "lowess")
    {
      std::vector<std::pair<double, double>> pairs;
      for (const auto& point : points) pairs.emplace_back(point.first, point.second);
      // The span search runs only when the model is still "lowess" after the point-count check.
      choice.lowess_span = lowessSpan(pairs, options);
    }
    choice.settings = modelSettings(choice.model, options.num_nodes, choice.lowess_span);
    try
    {
      transformation.fitModel(choice.model, choice.settings);
    }
    catch (const Exception::BaseException& e)
    {
      // A failed linear fit has nothing to fall back to, so it propagates.
      if (choice.model == "linear") throw;
      warnFallBack(choice.model, std::string("the fit failed (") + e.what() + ")");
      // The span is reset to −1 along with the model. A failure of this second fit propagates.
      choice = {"linear", -1.0, modelSettings("linear", options.num_nodes, -1.0)};
      transformation.fitModel(choice.model, choice.settings);
    }
    return choice;
  }

  RtModelFitResult RtModelFit::fit(const std::vector<std::pair<double, double>>& pairs, double run_min,
                                   double run_max, const RtNormalizationOptions& o)
  {
    RtModelFitResult result;
    RtCurveConsensus::Settings consensus;
    // The threshold is a percentage of the run's RT range, with that range at least 1: 5% of
    // 0..1200 gives 60 s.
    consensus.threshold = o.ransac_max_percent_rt / 100.0 * std::max(run_max - run_min, 1.0);
    consensus.iterations = o.ransac_iterations;
    consensus.sample_size = o.ransac_sampling_size;
    consensus.chauvenet = o.iterative_chauvenet;
    const RtConsensus found = RtCurveConsensus::find(pairs, consensus);
    result.inlier = found.inlier;
    // In this case `found.inlier` flags every calibrant.
    if (!found.consensus)
    {
      getThreadLocalLogWarn() << "RT calibration: no RT relation holds three calibrants within "
                                 "RANSACMaxPercentRTThreshold (" << consensus.threshold << " s); all " << pairs.size()
                              << " calibrants are used, outliers included." << std::endl;
    }
    const std::vector<std::pair<double, double>> kept = flagged(pairs, result.inlier);

    std::string model = o.model.method;
    std::vector<double> run_rts;
    for (const auto& pair : kept) run_rts.push_back(pair.second);
    // Coverage is judged on the run RTs of the kept calibrants only.
    result.bins_filled = coveredBins(run_rts, run_min, run_max, o.rt_bins, o.min_peptides_per_bin);
    if (static_cast<int>(result.bins_filled) < o.min_bins_filled)
    {
      std::ostringstream reason;
      reason << "the calibrants cover " << result.bins_filled << " of " << std::max(o.rt_bins, 1)
             << " RT bins (NrRTBins), fewer than MinBinsFilled " << o.min_bins_filled;
      // Another model falls back to "linear"; a "linear" model only gets a warning.
      if (model != "linear") warnFallBack(model, reason.str()), model = "linear";
      else getThreadLocalLogWarn() << "RT calibration: " << reason.str() << "; the RT relation is extrapolated where they are missing." << std::endl;
    }
    result.transformation.setDataPoints(kept);
    const RtModelChoice choice = fitModel(result.transformation, model, o.model);
    result.model = choice.model;
    result.lowess_span = choice.lowess_span;
    // The residuals use the model actually fitted, so a fallback is reflected in them.
    result.residuals = outOfFoldResiduals(kept, choice.model, choice.settings);
    followRelation(kept, result);
    // An independent straight-line fit of the kept calibrants, whatever model was chosen. It
    // supplies the reported slope and intercept.
    TransformationDescription line;
    line.setDataPoints(kept);
    line.fitModel("linear", modelSettings("linear", 0, -1.0));
    const auto line_settings = line.getModelParameters();
    result.slope = TransformationModel::settingAsDouble(line_settings, "slope");
    result.intercept = TransformationModel::settingAsDouble(line_settings, "intercept");
    return result;
  }
} // namespace Zelvor
