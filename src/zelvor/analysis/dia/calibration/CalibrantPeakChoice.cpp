/*
 * Rates the peak groups of each scored calibrant assay from its MS2 scores and picks one peak
 * group per target calibrant. For each pick it records the library RT and run RT, with the assay
 * and peak-group indices. A missing or NaN score counts as 0.
 */
#include <zelvor/analysis/dia/calibration/CalibrantPeakChoice.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace Zelvor::CalibrantPeakChoice
{
  namespace
  {
    double score(const GRZFeatureRecord& f, const char* name)
    {
      const auto it = f.ms2_scores.find(name);
      return it == f.ms2_scores.end() || std::isnan(it->second) ? 0.0 : it->second;
    }

    // The default rating: shape and library agreement, penalised by lag.
    double defaultQuality(const GRZFeatureRecord& f)
    {
      // Example: shape 0.9, library 0.8, coelution 2 and log S/N 3 give 0.9 + 0.8 - 0.4 + 0.3 =
      // 1.6.
      return score(f, "xcorr_shape_weighted") + score(f, "library_dotprod") -
             0.2 * score(f, "xcorr_coelution_weighted") + 0.1 * score(f, "log_sn_score");
    }

  } // namespace

  double initialQuality(const GRZFeatureRecord& feature) { return score(feature, "xcorr_shape_weighted"); }

  double overallQuality(const GRZFeatureRecord& f)
  {
    constexpr double POINTS = 2.5;
    constexpr double FULL_LOG_SN = 3.0; // signal to noise of about 20 earns the full points
    const double shape = std::clamp(score(f, "xcorr_shape_weighted"), 0.0, 1.0);
    // Each of the four terms lies in [0, 1]; a coelution lag of 0 maps to 1 and larger lags fall
    // towards 0, so the total stays within [0, 10].
    const double coelution = std::exp(-std::max(score(f, "xcorr_coelution_weighted"), 0.0));
    const double library = std::clamp(score(f, "library_corr"), 0.0, 1.0);
    const double signal = std::clamp(score(f, "log_sn_score") / FULL_LOG_SN, 0.0, 1.0);
    return POINTS * (shape + coelution + library + signal);
  }

  CalibrantPeaks choose(const std::vector<GlimraWorkflow::ScoredAssay>& scored,
                        const Glimra::LightTargetedExperiment& calibrants, const RtNormalizationOptions& options)
  {
    const bool estimate = options.estimate_best_peptides;
    const double initial_cutoff = options.initial_quality_cutoff;
    const double overall_cutoff = options.overall_quality_cutoff;
    CalibrantPeaks peaks;
    for (std::size_t a = 0; a < scored.size(); ++a)
    {
      const auto& features = scored[a].features;
      if (features.empty() || calibrants.compounds[scored[a].compound].decoy) continue;
      std::size_t best = features.size();
      // Every rating beats this start, so best stays at features.size() only when the initial
      // cutoff dropped every peak group.
      double best_quality = -1e300;
      for (std::size_t f = 0; f < features.size(); ++f)
      {
        if (estimate && initialQuality(features[f]) < initial_cutoff) continue;
        const double quality = estimate ? overallQuality(features[f]) : defaultQuality(features[f]);
        if (quality > best_quality) best = f, best_quality = quality;
      }
      // Counted as below quality whether no peak group passed the initial cutoff or the best
      // missed the overall one. Decoys and assays without peak groups are not counted.
      if (best == features.size() || (estimate && best_quality < overall_cutoff))
      {
        ++peaks.below_quality;
        continue;
      }
      peaks.pairs.emplace_back(calibrants.compounds[scored[a].compound].rt, features[best].exp_rt);
      peaks.assay.push_back(a);
      peaks.feature.push_back(best);
    }
    return peaks;
  }
} // namespace Zelvor::CalibrantPeakChoice
