// The option groups the DIA result tools (SweepPipeline, ResultTableExport, ResultInference) share.
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/analysis/dia/rescoring/ErrorEstimation.h>

#include <tuple>

namespace Zelvor
{
  // Registers a boolean as a string option limited to "true" and "false", so its default shows as
  // text and any other value fails the valid-string check. It is never marked required.
  void DRUVBase::registerYesNo_(const std::string& name, bool value, const std::string& description, bool advanced)
  {
    registerStringOption_(name, "<true|false>", value ? "true" : "false", description, false, advanced);
    setValidStrings_(name, {"true", "false"});
  }

  // Every key gets the prefix "section:", so the same group can be registered under several
  // sections without clashing. matrix changes only the description texts, never keys or defaults.
  void DRUVBase::registerExportFilterOptions_(const std::string& section, bool matrix)
  {
    const std::string p = section + ":";
    registerStringOption_(p + "ipf", "<choice>", "peptidoform",
                          "How IPF results should be represented when SCORE_IPF is present.", false, false);
    setValidStrings_(p + "ipf", {"peptidoform", "augmented", "disable"});
    registerYesNo_(p + "transition_quantification", true,
                   matrix ? "Whether to aggregate transition-level quantification columns onto the filtered feature rows."
                          : "Whether to aggregate transition-level quantification columns.");
    // Each tuple holds a key, a default and a description. Each one is registered as a double
    // under the section with no range limits.
    const std::tuple<const char*, double, const char*> limits[] = {
      {"max_transition_pep", 0.7, "Maximum transition PEP used for aggregated transition quantification."},
      {"ipf_max_peptidoform_pep", 0.4, "Maximum IPF PEP used for peptidoform export filtering."},
      {"max_rs_peakgroup_qvalue", 0.05, "Maximum run-specific peakgroup q-value retained."}};
    for (const auto& [key, value, description] : limits)
    {
      registerDoubleOption_(p + key, "<num>", value, description, false, false);
    }
    // Each level gets use_<level>_scores and max_global_<level>_qvalue. name != "gene" turns
    // scores on for peptide and protein and off for gene. For example, section "export" with gene
    // gives "export:use_gene_scores" = false and "export:max_global_gene_qvalue" = 0.01.
    for (const char* level : {"peptide", "protein", "gene"})
    {
      const std::string name = level;
      // upper only feeds the non-matrix description, which then names SCORE_PEPTIDE, SCORE_PROTEIN
      // or SCORE_GENE.
      const std::string upper = name == "peptide" ? "PEPTIDE" : name == "protein" ? "PROTEIN" : "GENE";
      registerYesNo_(p + "use_" + name + "_scores", name != "gene",
                     matrix ? "Whether " + name + "-level scores should be required when " + name +
                                " filtering is enabled."
                            : "Whether to append " + name + "-level scores if SCORE_" + upper +
                                " is present and to require passing the " + name + "-level threshold.");
      registerDoubleOption_(p + "max_global_" + name + "_qvalue", "<num>", 0.01,
                            "Maximum global " + name + "-level q-value retained when " + name +
                              " filtering is enabled.",
                            false, false);
    }
    registerYesNo_(p + "use_alignment", false,
                   "Whether to recover aligned features when legacy alignment tables are present.");
    registerDoubleOption_(p + "max_alignment_pep", "<num>", 0.7,
                          "Maximum alignment PEP retained when alignment recovery is enabled.", false, false);
    registerYesNo_(p + "exclude_decoys", true,
                   matrix ? "Whether to exclude decoys from the filtered matrix input rows."
                          : "Whether to exclude decoys from the filtered results export.");
  }

  // Defaults come from a default-constructed ErrorEstimationConfig, so changing a default there
  // changes what is registered here. Every option is marked advanced, so plain usage hides it and
  // --helphelp shows it.
  void DRUVBase::registerErrorEstimationOptions_(const std::string& section)
  {
    const ErrorEstimationConfig error;
    const std::string e = section + ":";
    // printUsage_ throws ElementNotFound when a prefixed option's section is missing from
    // druv_subsections_. The subsection is therefore registered before its options, with the
    // heading text shown above them.
    registerDRUVSubsection_(section, "Context-level error estimation options.");
    registerYesNo_(e + "parametric", error.parametric, "Use parametric p-value estimation instead of empirical estimation.",
                   true);
    registerYesNo_(e + "pfdr", error.pfdr, "Use positive FDR in q-value and s-value calculations.", true);
    registerDoubleList_(e + "pi0_lambda", "<l1,l2,...>", error.pi0_lambda, "Lambda grid for pi0 estimation.", false,
                        true);
    registerStringOption_(e + "pi0_method", "<choice>", error.pi0_method, "Method for pi0 estimation.", false, true);
    setValidStrings_(e + "pi0_method", {"bootstrap", "smoother"});
    registerIntOption_(e + "pi0_smooth_df", "<num>", error.pi0_smooth_df,
                       "Degrees of freedom for smoother-based pi0 estimation.", false, true);
    // Sets only a lower bound. The usage suffix for this option is " (min: '1')", with no max
    // part.
    setMinInt_(e + "pi0_smooth_df", 1);
    registerYesNo_(e + "pi0_smooth_log_pi0", error.pi0_smooth_log_pi0, "Smooth log(pi0) instead of pi0 directly.", true);
    registerYesNo_(e + "lfdr_truncate", error.lfdr_truncate, "Truncate local FDR/PEP values to [0,1].", true);
    registerYesNo_(e + "lfdr_monotone", error.lfdr_monotone, "Enforce monotone local FDR/PEP estimates.", true);
    registerStringOption_(e + "lfdr_transformation", "<choice>", error.lfdr_transformation,
                          "Transformation used by local FDR estimation.", false, true);
    setValidStrings_(e + "lfdr_transformation", {"probit", "logit"});
    registerDoubleOption_(e + "lfdr_adj", "<num>", error.lfdr_adj, "Adjustment factor for local FDR estimation bandwidth.",
                          false, true);
    registerDoubleOption_(e + "lfdr_eps", "<num>", error.lfdr_eps,
                          "Epsilon used to clip p-values before local FDR estimation.", false, true);
  }
} // namespace Zelvor
