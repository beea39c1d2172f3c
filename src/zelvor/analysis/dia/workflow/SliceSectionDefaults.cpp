#include <zelvor/analysis/dia/workflow/SliceSectionDefaults.h>

#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>
#include <zelvor/analysis/dia/calibration/RtNormalizationSettings.h>
#include <zelvor/analysis/dia/calibration/SwathMapMassCorrection.h>
#include <zelvor/analysis/dia/scoring/MRMFeatureFinderScoring.h>
#include <zelvor/base/Exception.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>

#include <utility>
#include <vector>

namespace Zelvor
{
  namespace
  {
    const std::vector<std::string> YES_NO = {"true", "false"};

    // The slicer's help texts of the shared RT normalisation settings.
    const std::pair<const char*, const char*> RT_NORMALIZATION_TEXTS[] = {
      {"alignmentMethod", "How to perform the alignment to the normalized RT space using anchor points."},
      {"lowess:auto_span", "If true, or if 'span' is 0, automatically select LOWESS span by cross-validation."},
      {"lowess:span", "Span parameter for lowess"},
      {"lowess:auto_span_min", "Lower bound for auto-selected span."},
      {"lowess:auto_span_max", "Upper bound for auto-selected span."},
      {"lowess:auto_span_grid", "Optional explicit grid of span candidates in (0,1]."},
      {"b_spline:num_nodes", "Number of nodes for b spline"},
      {"useIterativeChauvenet", "Whether to use Chauvenet's criterion when using iterative methods."},
      {"RANSACMaxIterations", "Maximum iterations for the RANSAC outlier detection algorithm."},
      {"RANSACMaxPercentRTThreshold", "Maximum threshold in RT dimension for the RANSAC outlier detection algorithm."},
      {"RANSACSamplingSize", "Sampling size of data points per iteration for the RANSAC outlier detection algorithm."},
      {"estimateBestPeptides",
       "Whether the algorithms should try to choose the best peptides based on their peak shape for normalization."},
      {"InitialQualityCutoff", "The initial overall quality cutoff for a peak to be scored."},
      {"OverallQualityCutoff", "The overall quality cutoff for a peak to go into the retention time estimation."},
      {"NrRTBins", "Number of RT bins to use to compute coverage."},
      {"MinPeptidesPerBin", "Minimal number of peptides that are required for a bin to count as covered."},
      {"MinBinsFilled", "Minimal number of bins required to be covered."},
    };
  } // namespace

  Param sliceSectionDefaults(const std::string& section)
  {
    if (section == "Library") return TransitionTSVFile().getDefaults();
    if (section == "Calibration")
    {
      Param p = CalibrationWorkflow().getDefaults();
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
    {
      Param p = RtNormalizationSettings::defaults();
      for (const auto& [key, text] : RT_NORMALIZATION_TEXTS) p.setValue(key, p.getValue(key), text);
      return p;
    }
    if (section == "Calibration:MassIMCorrection") return SwathMapMassCorrection().getDefaults();
    if (section == "MRMMapping")
    {
      // Only the calibrants are mapped here: the assays' own tolerances are SweepPipeline's.
      Param p;
      p.setValue("irt_precursor_tolerance", 1.5, "Precursor tolerance when mapping iRT transitions (in Th)");
      p.setValue("irt_product_tolerance", 1.5, "Product tolerance when mapping iRT transitions (in Th)");
      p.setValue("map_multiple_assays", "false",
                 "Allow to map multiple assays to chromatograms and duplicate these chromatograms in the output.");
      p.setValidStrings("map_multiple_assays", YES_NO);
      p.setValue("error_on_unmapped", "false", "Treat remaining, unmapped chromatograms as an error");
      p.setValidStrings("error_on_unmapped", YES_NO);
      return p;
    }
    throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Unknown subsection", section);
  }

  Param calibrationScoringDefaults(bool use_ms1_ion_mobility)
  {
    Param p = MRMFeatureFinderScoring::workflowDefaults();
    p.setValue("Scores:use_ion_mobility_scores", "false", "", {});
    p.setValue("use_ms1_ion_mobility", use_ms1_ion_mobility ? "true" : "false", "", {});
    return p;
  }
} // namespace Zelvor
