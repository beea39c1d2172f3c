/*
 * Registers the default keys of the m/z and ion-mobility correction with their allowed values, and
 * reads a tree of those keys back into MassCorrectionSettings.
 */
#include <zelvor/analysis/dia/calibration/SwathMapMassCorrection.h>

#include <zelvor/base/ParamFlag.h>

namespace Zelvor
{
  SwathMapMassCorrection::SwathMapMassCorrection() : DefaultParamHandler("SwathMapMassCorrection")
  {
    Param& d = defaults_;
    // The flag is kept as the string "true" or "false", enforced by the valid strings set on the
    // next line.
    d.setValue("ms1_im_calibration", "false", "Calibrate ion mobility on precursor (MS1) spectra too.");
    d.setValidStrings("ms1_im_calibration", {"true", "false"});
    d.setValue("mz_correction_function", "none",
               "m/z correction model fitted to the calibrant fragments: a regression of the ppm error "
               "(quadratic_regression_delta_ppm, regression_delta_ppm) or of the m/z itself "
               "(unweighted_regression, quadratic_regression); the weighted_ forms weight each fragment by its "
               "intensity.");
    // Seven allowed names, with weighted forms only for the two quadratic models; "none" is the
    // default, so no m/z model is fitted unless one is chosen.
    d.setValidStrings("mz_correction_function",
                      {"none", "regression_delta_ppm", "unweighted_regression", "weighted_quadratic_regression",
                       "weighted_quadratic_regression_delta_ppm", "quadratic_regression",
                       "quadratic_regression_delta_ppm"});
    d.setValue("im_correction_function", "linear", "Ion-mobility correction model.");
    d.setValidStrings("im_correction_function", {"none", "linear"});
    // Both debug paths default to empty, which MassCorrectionSettings carries as not writing the
    // pairs.
    d.setValue("debug_im_file", "", "Text file with the calibrants' ion-mobility pairs (expected, observed).");
    d.setValue("debug_mz_file", "", "Text file with the calibrants' m/z pairs (expected, observed).");
    // Comes after all five keys are in defaults_.
    defaultsToParam_();
  }

  MassCorrectionSettings MassCorrectionSettings::fromParam(const Param& section)
  {
    // Designated initialisers must follow the struct's member order, which this list matches; each
    // field is read from the key of the same setting.
    return {.mz_function = section.getValue("mz_correction_function").toString(),
            .im_function = section.getValue("im_correction_function").toString(),
            .ms1_im_calibration = getFlag(section, "ms1_im_calibration"),
            .debug_mz_file = section.getValue("debug_mz_file").toString(),
            .debug_im_file = section.getValue("debug_im_file").toString()};
  }
} // namespace Zelvor
