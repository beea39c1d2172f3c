/*
 * Declares the default settings of the RT calibration: the calibrant lists, the sampling of
 * calibrants from the library, the estimation of the RT extraction window from the fit residuals,
 * and the fewest calibrants a fit needs. Each setting gets a default, a description and, where
 * set, a range or its allowed strings.
 */
#include <zelvor/analysis/dia/CalibrationWorkflow.h>

namespace Zelvor
{
  CalibrationWorkflow::CalibrationWorkflow() : DefaultParamHandler("CalibrationWorkflow")
  {
    Param& d = defaults_;
    // Empty by default, so no linear list is set unless the user gives a path.
    d.setValue("files:linear_irt_file", "",
               "Transition list (TSV, TraML or PQP) of calibrant peptides with normalized RTs for a linear RT "
               "calibration.",
               {"input file"});
    d.setValue("files:nonlinear_irt_file", "",
               "Additional calibrant list for a non-linear RT calibration (optional).", {"input file"});

    d.setValue("auto_irt:enabled", "true",
               "Sample calibrant peptides from the library across its RT range when no iRT list is given.");
    d.setValidStrings("auto_irt:enabled", {"true", "false"});
    // Bins and the per-bin count bound the sample: 20 bins of 10 peptides allow at most 200
    // sampled calibrants.
    d.setValue("auto_irt:irt_bins", 20, "Number of equally wide RT bins of the library the calibrants come from.");
    d.setMinInt("auto_irt:irt_bins", 1);
    d.setValue("auto_irt:irt_peptides_per_bin", 10, "Calibrant peptides sampled per RT bin.");
    d.setMinInt("auto_irt:irt_peptides_per_bin", 1);
    d.setValue("auto_irt:seed", 5489, "Seed of the calibrant sampling.", {"advanced"});
    d.setValue("auto_irt:prefilter:enabled", "false",
               "Screen the library for precursor evidence before sampling calibrants.", {"advanced"});
    d.setValidStrings("auto_irt:prefilter:enabled", {"true", "false"});

    d.setValue("windows:estimate_rt", "true",
               "Estimate the RT extraction window from the residuals of the calibrants after the fit.");
    d.setValidStrings("windows:estimate_rt", {"true", "false"});
    d.setValue("windows:rt_residual_quantile", 0.99,
               "Quantile of the absolute calibrant residuals that the estimated window must cover.");
    // Bounded to [0.5, 1.0], so the window covers at least half of the absolute residuals.
    d.setMinFloat("windows:rt_residual_quantile", 0.5);
    d.setMaxFloat("windows:rt_residual_quantile", 1.0);
    // The factor scales a half width while the floor below is a full width: a residual quantile of
    // 30 s with factor 2 means 60 s to each side, 120 s in all.
    d.setValue("windows:rt_window_factor", 2.0, "Safety factor applied to the residual quantile (half width).");
    d.setMinFloat("windows:rt_window_factor", 1.0);
    d.setValue("windows:min_rt_window", 0.0,
               "Minimum estimated RT extraction window in seconds (full width); 0 disables the floor.");
    d.setMinFloat("windows:min_rt_window", 0.0);

    d.setValue("min_calibrants", 5, "Minimal number of calibrants with a peak needed for a fit.");
    // Bounded below by 2, the fewest points a line can pass through.
    d.setMinInt("min_calibrants", 2);
    defaultsToParam_();
  }
} // namespace Zelvor
