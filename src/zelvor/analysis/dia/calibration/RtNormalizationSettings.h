// The RT normalisation settings (model and outlier handling) of the DIA programs: their keys,
// defaults, restrictions and help texts declared once, and the options a run reads from them.
#pragma once

#include <zelvor/base/Param.h>

#include <string>

namespace Zelvor
{
  // The RT model: "alignmentMethod" and the keys of the model it names.
  struct RtModelOptions
  {
    std::string method; // "linear", "interpolated", "lowess" or "b_spline"
    // "lowess" only (read only when the method is "lowess"):
    bool auto_span = false;      // choose the span by cross-validation
    double span = 0.0;           // the fixed span; 0 chooses it as auto_span does
    double auto_span_min = 0.0, auto_span_max = 0.0;
    std::string auto_span_grid;  // comma-separated candidates; empty: evenly spaced
    // "b_spline" only (read only when the method is "b_spline"):
    int num_nodes = 0;

    static RtModelOptions fromParam(const Param& rt_normalization);
  };

  // Everything the calibration from a run's own calibrants reads.
  struct RtNormalizationOptions
  {
    RtModelOptions model;
    // Robust inliers.
    bool iterative_chauvenet = false;
    int ransac_iterations = 0;
    double ransac_max_percent_rt = 0.0; // of the run's RT range
    int ransac_sampling_size = 0;
    // The peak group per calibrant.
    bool estimate_best_peptides = false;
    double initial_quality_cutoff = 0.0, overall_quality_cutoff = 0.0;
    // Coverage of the run.
    int rt_bins = 0, min_peptides_per_bin = 0, min_bins_filled = 0;

    // With `model_only` (a transformation file stands in for the calibrants) only the model keys
    // are read.
    static RtNormalizationOptions fromParam(const Param& rt_normalization, bool model_only = false);
  };

  namespace RtNormalizationSettings
  {
    // Whose help texts the keys carry.
    enum class HelpTexts
    {
      PIPELINE,
      MAP_SLICER
    };

    // The seventeen keys with their defaults, restrictions and descriptions.
    Param defaults(HelpTexts texts = HelpTexts::PIPELINE);
  } // namespace RtNormalizationSettings
} // namespace Zelvor
