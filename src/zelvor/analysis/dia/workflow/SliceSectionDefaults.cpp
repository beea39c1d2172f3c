/*
 * Returns the default parameter tree of one subsection of the targeted map slicer, chosen by
 * exact, case-sensitive name. Each tree starts from the owning stage's own defaults, and the
 * Calibration and MRMMapping trees are then extended or built by hand. Any other name throws
 * InvalidValue. calibrationScoringDefaults copies the shared scoring defaults and overrides two
 * entries for the calibrant scoring.
 */
#include <zelvor/analysis/dia/workflow/SliceSectionDefaults.h>

#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>
#include <zelvor/analysis/dia/calibration/RtNormalizationSettings.h>
#include <zelvor/analysis/dia/calibration/SwathMapMassCorrection.h>
#include <zelvor/analysis/dia/scoring/ScoringDefaults.h>
#include <zelvor/base/Exception.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>

#include <vector>

namespace Zelvor
{
  namespace
  {
    // The allowed values of the string parameters that act as booleans.
    const std::vector<std::string> YES_NO = {"true", "false"};
  } // namespace

  Param sliceSectionDefaults(const std::string& section)
  {
    // The library reader's defaults are used unchanged.
    if (section == "Library") return TransitionTSVFile().getDefaults();
    if (section == "Calibration")
    {
      Param p = CalibrationWorkflow().getDefaults();
      // These two entries are added on top of the calibration workflow's own defaults; their
      // descriptions state that rt_norm, when set, replaces automatic RT calibration.
      p.setValue("tr_irt_priority_sampling", "",
                 "Optional custom transition file (TSV format only) containing additional priority peptides for iRT "
                 "sampling.",
                 {});
      p.setValue("rt_norm", "",
                 "RT normalization file (how to map the RTs of this run to the ones stored in the library). If set, no "
                 "automatic RT calibration is performed.",
                 {});
      return p;
    }
    if (section == "Calibration:RTNormalization")
      return RtNormalizationSettings::defaults(RtNormalizationSettings::HelpTexts::MAP_SLICER);
    if (section == "Calibration:MassIMCorrection") return SwathMapMassCorrection().getDefaults();
    if (section == "MRMMapping")
    {
      // Only the calibrants are mapped here: the assays' own tolerances are SweepPipeline's.
      Param p;
      // Only the iRT tolerances are offered here, unlike the workflow's MRMMapping section, which
      // also sets precursor and product tolerances.
      p.setValue("irt_precursor_tolerance", 1.5, "Precursor tolerance when mapping iRT transitions (in Th)");
      p.setValue("irt_product_tolerance", 1.5, "Product tolerance when mapping iRT transitions (in Th)");
      p.setValue("map_multiple_assays", "false",
                 "Allow to map multiple assays to chromatograms and duplicate these chromatograms in the output.");
      p.setValidStrings("map_multiple_assays", YES_NO);
      p.setValue("error_on_unmapped", "false", "Treat remaining, unmapped chromatograms as an error");
      p.setValidStrings("error_on_unmapped", YES_NO);
      return p;
    }
    // Reached by every name not matched above; the offending name is carried in the exception.
    throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Unknown subsection", section);
  }

  Param calibrationScoringDefaults(bool use_ms1_ion_mobility)
  {
    Param p = scoringDefaults();
    // Ion-mobility scores are switched off whatever the argument is, while the MS1 ion-mobility
    // flag follows the argument as the string "true" or "false".
    p.setValue("Scores:use_ion_mobility_scores", "false");
    p.setValue("use_ms1_ion_mobility", use_ms1_ion_mobility ? "true" : "false");
    return p;
  }
} // namespace Zelvor
