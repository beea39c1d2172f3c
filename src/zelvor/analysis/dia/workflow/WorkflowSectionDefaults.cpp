/*
 * Returns the default parameter tree for one subsection of the DIA workflow's parameters, chosen
 * by exact name. Each branch starts from the stage's own getDefaults and then adds or overrides
 * the entries where the workflow differs. MRMMapping is the exception: it is built from nothing.
 * An unmatched name throws InvalidValue.
 */
#include <zelvor/analysis/dia/workflow/WorkflowSectionDefaults.h>

#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>
#include <zelvor/analysis/dia/calibration/RtNormalizationSettings.h>
#include <zelvor/analysis/dia/calibration/SwathMapMassCorrection.h>
#include <zelvor/analysis/dia/rescoring/ResultRescorer.h>
#include <zelvor/analysis/dia/scoring/ScoringDefaults.h>
#include <zelvor/base/Exception.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>

namespace Zelvor
{
  namespace
  {
    // The allowed values of the string parameters that act as booleans.
    const std::vector<std::string> YES_NO = {"true", "false"};
  } // namespace

  Param workflowSectionDefaults(const std::string& section)
  {
    // Scoring comes from the shared scoring module instead of a stage object.
    if (section == "TargetedDataExtraction:Scoring") return scoringSectionDefaults();
    if (section == "TargetedDataExtraction:Library")
    {
      return TransitionTSVFile().getDefaults();
    }
    if (section == "TargetedDataExtraction:Calibration")
    {
      Param p = CalibrationWorkflow().getDefaults();
      // Added to the calibration workflow's defaults: a 30-second floor on the estimated RT
      // window, and a value of 0 turns the floor off.
      p.setValue("windows:min_rt_window", 30.0,
                 "Minimum RT extraction window in seconds to apply after RT-window estimation in SweepPipeline. This "
                 "guards against overconfident auto-estimated RT windows on broad or sparse-gradient data; set to 0 to "
                 "disable the floor.",
                 {});
      p.setValue("tr_irt_priority_sampling", "",
                 "Optional custom TSV transition file containing additional priority peptides for auto-iRT sampling.",
                 {});
      // An RT normalization file; per its description, when it is set the linear iRT files may be
      // left out.
      p.setValue("rt_norm", "", "RT normalization file (if set, linear iRT files may be omitted).", {});
      return p;
    }
    if (section == "TargetedDataExtraction:Calibration:RTNormalization")
    {
      // Uses the default help texts, unlike the slicer, which asks for its own variant.
      return RtNormalizationSettings::defaults();
    }
    if (section == "TargetedDataExtraction:MRMMapping")
    {
      Param p;
      // Assay mapping uses tighter tolerances than the iRT calibrants below (0.9 and 1.2 Th
      // against 1.5 Th for both).
      p.setValue("precursor_tolerance", 0.9, "Precursor tolerance when mapping (in Th).", {});
      p.setValue("product_tolerance", 1.2, "Product tolerance when mapping (in Th).", {});
      p.setValue("irt_precursor_tolerance", 1.5, "Precursor tolerance when mapping iRT transitions (in Th).", {});
      p.setValue("irt_product_tolerance", 1.5, "Product tolerance when mapping iRT transitions (in Th).", {});
      p.setValue("map_multiple_assays", "false",
                 "Allow mapping multiple assays to chromatograms and duplicate the chromatograms in the output.", {});
      p.setValidStrings("map_multiple_assays", YES_NO);
      p.setValue("error_on_unmapped", "false", "Treat remaining unmapped chromatograms as an error.", {});
      p.setValidStrings("error_on_unmapped", YES_NO);
      return p;
    }
    if (section == "TargetedDataExtraction:Calibration:MassIMCorrection")
    {
      Param p = SwathMapMassCorrection().getDefaults();
      // Only the default value changes: the stage's own description is read back so that it is
      // kept.
      p.setValue("mz_correction_function", "quadratic_regression_delta_ppm", p.getDescription("mz_correction_function"),
                 {});
      return p;
    }
    if (section == "Rescoring")
    {
      return ResultRescorer().getDefaults();
    }
    // Reached by every name not matched above, including the slicer's section names, which lack
    // the "TargetedDataExtraction:" prefix.
    throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Unknown subsection", section);
  }
} // namespace Zelvor
