/*
 * Declares the RT normalisation keys once, in a table holding each key, its default and two help
 * texts, and builds from that table the defaults tree either program registers, adding valid
 * strings and numeric bounds. The option structs are then read back from a tree holding those
 * keys. RtModelOptions reads alignmentMethod and only the keys of the model it names.
 * RtNormalizationOptions adds the outlier, peak-quality and coverage keys unless only the model is
 * wanted.
 */
#include <zelvor/analysis/dia/calibration/RtNormalizationSettings.h>

#include <zelvor/base/ParamFlag.h>

#include <string>
#include <vector>

namespace Zelvor
{
  namespace
  {
    // One row of the table: the key, its default, and the help text under each of the two
    // programs; defaults() picks one of the two texts per call.
    struct Setting
    {
      const char* key;
      ParamValue value;
      const char* pipeline_text;
      const char* map_slicer_text;
    };

    // In the order the programs show them.
    const std::vector<Setting>& settings()
    {
      // Built on the first call and kept for the rest of the program; C++ constructs a
      // function-local static once even with concurrent callers. The seventeen rows give the order
      // in which defaults() adds the keys.
      static const std::vector<Setting> all = {
        {"alignmentMethod", "linear", "How to perform the RT alignment.",
         "How to perform the alignment to the normalized RT space using anchor points."},
        {"lowess:auto_span", "true", "Automatically select LOWESS span by cross-validation.",
         "If true, or if 'span' is 0, automatically select LOWESS span by cross-validation."},
        {"lowess:span", 0.05, "Span parameter for lowess.", "Span parameter for lowess"},
        {"lowess:auto_span_min", 0.15, "Lower bound for auto-selected LOWESS span.",
         "Lower bound for auto-selected span."},
        {"lowess:auto_span_max", 0.8, "Upper bound for auto-selected LOWESS span.",
         "Upper bound for auto-selected span."},
        {"lowess:auto_span_grid", "0.005,0.01,0.05,0.15,0.25,0.30,0.50,0.70,0.90",
         "Optional explicit grid of LOWESS span candidates.", "Optional explicit grid of span candidates in (0,1]."},
        {"b_spline:num_nodes", 5, "Number of nodes for b spline.", "Number of nodes for b spline"},
        {"useIterativeChauvenet", "false", "Use Chauvenet's criterion in iterative outlier removal.",
         "Whether to use Chauvenet's criterion when using iterative methods."},
        {"RANSACMaxIterations", 1000, "Maximum iterations for RANSAC outlier detection.",
         "Maximum iterations for the RANSAC outlier detection algorithm."},
        {"RANSACMaxPercentRTThreshold", 3, "Maximum RT threshold in percent of the total gradient for RANSAC.",
         "Maximum threshold in RT dimension for the RANSAC outlier detection algorithm."},
        {"RANSACSamplingSize", 10, "Sampling size per RANSAC iteration.",
         "Sampling size of data points per iteration for the RANSAC outlier detection algorithm."},
        {"estimateBestPeptides", "false",
         "Whether to choose the best peptides based on peak shape for RT normalization.",
         "Whether the algorithms should try to choose the best peptides based on their peak shape for normalization."},
        {"InitialQualityCutoff", 0.5, "Initial overall quality cutoff for a peak to be scored.",
         "The initial overall quality cutoff for a peak to be scored."},
        {"OverallQualityCutoff", 5.5, "Overall quality cutoff for a peak to enter RT estimation.",
         "The overall quality cutoff for a peak to go into the retention time estimation."},
        {"NrRTBins", 10, "Number of RT bins to use to compute coverage.",
         "Number of RT bins to use to compute coverage."},
        {"MinPeptidesPerBin", 1, "Minimal number of peptides required for a bin to be counted as covered.",
         "Minimal number of peptides that are required for a bin to count as covered."},
        {"MinBinsFilled", 8, "Minimal number of bins required to be covered.",
         "Minimal number of bins required to be covered."},
      };
      return all;
    }

    int integer(const Param& p, const std::string& key) { return static_cast<int>(p.getValue(key)); }
    double number(const Param& p, const std::string& key) { return static_cast<double>(p.getValue(key)); }
  } // namespace

  RtModelOptions RtModelOptions::fromParam(const Param& p)
  {
    RtModelOptions o;
    // The method decides which model keys are read next; for "linear" or "interpolated" none are,
    // and the model fields keep their struct defaults (auto_span false, span 0, num_nodes 0).
    o.method = p.getValue("alignmentMethod").toString();
    if (o.method == "lowess")
    {
      // The five lowess keys are read only on this branch, so a tree naming another method is
      // never asked for them.
      o.auto_span = getFlag(p, "lowess:auto_span");
      o.span = number(p, "lowess:span");
      o.auto_span_min = number(p, "lowess:auto_span_min");
      o.auto_span_max = number(p, "lowess:auto_span_max");
      o.auto_span_grid = p.getValue("lowess:auto_span_grid").toString();
    }
    // num_nodes is read only for "b_spline"; for every other method it stays 0.
    if (o.method == "b_spline") o.num_nodes = integer(p, "b_spline:num_nodes");
    return o;
  }

  RtNormalizationOptions RtNormalizationOptions::fromParam(const Param& p, bool model_only)
  {
    RtNormalizationOptions o;
    // The model keys are always read first, so with model_only the result is the model plus
    // outlier, quality and coverage fields at their zero or false defaults.
    o.model = RtModelOptions::fromParam(p);
    if (model_only) return o;
    // These ten keys serve calibration from a run's own calibrants and are skipped when a
    // transformation file replaces the calibrants.
    o.iterative_chauvenet = getFlag(p, "useIterativeChauvenet");
    o.ransac_iterations = integer(p, "RANSACMaxIterations");
    o.ransac_max_percent_rt = number(p, "RANSACMaxPercentRTThreshold");
    o.ransac_sampling_size = integer(p, "RANSACSamplingSize");
    o.estimate_best_peptides = getFlag(p, "estimateBestPeptides");
    o.initial_quality_cutoff = number(p, "InitialQualityCutoff");
    o.overall_quality_cutoff = number(p, "OverallQualityCutoff");
    o.rt_bins = integer(p, "NrRTBins");
    o.min_peptides_per_bin = integer(p, "MinPeptidesPerBin");
    o.min_bins_filled = integer(p, "MinBinsFilled");
    return o;
  }

  namespace RtNormalizationSettings
  {
    Param defaults(HelpTexts texts)
    {
      Param p;
      // Each key gets its default, the help text of the chosen program and no tags; keys and
      // defaults are the same for both programs, and only the texts differ.
      for (const Setting& s : settings())
        p.setValue(s.key, s.value, texts == HelpTexts::PIPELINE ? s.pipeline_text : s.map_slicer_text, {});
      // The flag keys hold the strings "true" and "false" rather than booleans, so each is limited
      // to those two strings.
      const std::vector<std::string> yes_no = {"true", "false"};
      // Limits alignmentMethod to the four model names that RtModelOptions documents.
      p.setValidStrings("alignmentMethod", {"linear", "interpolated", "lowess", "b_spline"});
      for (const char* key : {"lowess:auto_span", "useIterativeChauvenet", "estimateBestPeptides"})
        p.setValidStrings(key, yes_no);
      // lowess:span is bounded to [0, 1]; the automatic span bounds get one side each, at least
      // 0.001 for the lowest and at most 0.99 for the highest, and b_spline:num_nodes must be at
      // least 0.
      p.setMinFloat("lowess:span", 0.0);
      p.setMaxFloat("lowess:span", 1.0);
      p.setMinFloat("lowess:auto_span_min", 0.001);
      p.setMaxFloat("lowess:auto_span_max", 0.99);
      p.setMinInt("b_spline:num_nodes", 0);
      return p;
    }
  } // namespace RtNormalizationSettings
} // namespace Zelvor
