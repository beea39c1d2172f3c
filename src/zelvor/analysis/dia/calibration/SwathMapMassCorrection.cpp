#include <zelvor/analysis/dia/calibration/SwathMapMassCorrection.h>

namespace Zelvor
{
  SwathMapMassCorrection::SwathMapMassCorrection() : DefaultParamHandler("SwathMapMassCorrection")
  {
    Param& d = defaults_;
    d.setValue("mz_extraction_window", 0.05, "m/z window around each calibrant fragment (Th or ppm).");
    d.setMinFloat("mz_extraction_window", 0.0);
    d.setValue("mz_extraction_window_ppm", "false", "The m/z window is in ppm.");
    d.setValidStrings("mz_extraction_window_ppm", {"true", "false"});
    d.setValue("ms1_im_calibration", "false", "Calibrate ion mobility on precursor (MS1) spectra too.");
    d.setValidStrings("ms1_im_calibration", {"true", "false"});
    d.setValue("im_extraction_window", -1.0, "Ion-mobility window around each calibrant (negative: none).");
    d.setValue("mz_correction_function", "none",
               "m/z correction model fitted to the calibrant fragments: a regression of the ppm error "
               "(quadratic_regression_delta_ppm, regression_delta_ppm) or of the m/z itself.");
    d.setValidStrings("mz_correction_function",
                      {"none", "regression_delta_ppm", "unweighted_regression", "weighted_quadratic_regression",
                       "weighted_quadratic_regression_delta_ppm", "quadratic_regression",
                       "quadratic_regression_delta_ppm"});
    d.setValue("im_correction_function", "linear", "Ion-mobility correction model.");
    d.setValidStrings("im_correction_function", {"none", "linear"});
    d.setValue("debug_im_file", "", "Text file with the calibrants' ion-mobility pairs (expected, observed).");
    d.setValue("debug_mz_file", "", "Text file with the calibrants' m/z pairs (expected, observed).");
    defaultsToParam_();
  }
} // namespace Zelvor
