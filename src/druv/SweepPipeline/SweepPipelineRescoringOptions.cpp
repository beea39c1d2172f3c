// SweepPipeline: the options of rescoring and inference.
#include "DRUVSweepPipeline.h"

#include <zelvor/analysis/dia/workflow/InferenceStage.h>

#include <algorithm>

using namespace Zelvor;

namespace
{
  // The array order defines the level index used across the file: registration builds option names
  // from it, and getInferenceTasks_ converts index i to InferenceLevel value i + 1, so reordering
  // changes which enum each flag maps to.
  const char* const LEVEL_KEYS[] = {"peptide", "protein", "gene"};
  // Option keys use underscores, while the help text built in registerInferenceOptions_ takes the
  // hyphenated words from context_words at the same index, so the two arrays must stay aligned.
  const char* const CONTEXT_KEYS[] = {"global", "experiment_wide", "run_specific"};
} // namespace

void DRUVSweepPipeline::registerRescoringOptions_()
{
  const std::string description = "In-process Percolator rescoring parameters.";
  registerSubsection_("Rescoring", description);
  registerDRUVSubsection_("Rescoring", description);
  registerStringList_("Rescoring:level", "<levels>", {"ms1ms2"},
                      "One or more rescoring levels to run sequentially. Transition rescoring is appended "
                      "automatically when peptidoform inference is enabled.",
                      false, false);
  // Restricts each entry of the level list to the names returned by rescoreLevelNames().
  setValidStrings_("Rescoring:level", rescoreLevelNames());
}

void DRUVSweepPipeline::registerInferenceOptions_()
{
  auto yesNo = [&](const std::string& name, bool value, const std::string& description, bool advanced) {
    registerYesNo_("Inference:" + name, value, description, advanced);
  };
  registerDRUVSubsection_("Inference", "Peptide/protein/gene/peptidoform inference parameters.");
  registerDRUVSubsection_("Inference:peptidoform", "Peptidoform inference options.");
  registerDRUVSubsection_("Inference:peptide", "Peptide inference options.");
  registerDRUVSubsection_("Inference:protein", "Protein inference options.");
  registerDRUVSubsection_("Inference:gene", "Gene inference options.");

  // A default-constructed config supplies the registered defaults, so option defaults follow the
  // struct's own initial values.
  const PeptidoformInferenceConfig ipf;
  // The prefix p is only for options registered directly; the yesNo lambda prepends "Inference:"
  // itself, so its names start at "peptidoform:".
  const std::string p = "Inference:peptidoform:";
  // Unlike the other peptidoform flags, "run" defaults to false here rather than coming from the
  // config struct.
  yesNo("peptidoform:run", false, "Enable peptidoform inference.", false);
  yesNo("peptidoform:ipf_ms1_scoring", ipf.ipf_ms1_scoring, "Use MS1 precursor evidence for peptidoform inference.",
        false);
  yesNo("peptidoform:ipf_ms2_scoring", ipf.ipf_ms2_scoring, "Use MS2 precursor evidence for peptidoform inference.",
        false);
  yesNo("peptidoform:ipf_h0", ipf.ipf_h0, "Include the null hypothesis in IPF inference.", true);
  yesNo("peptidoform:ipf_grouped_fdr", ipf.ipf_grouped_fdr, "Compute model FDR separately per num_peptidoforms group.",
        true);
  registerDoubleOption_(p + "ipf_max_peakgroup_pep", "<num>", ipf.ipf_max_peakgroup_pep,
                        "Maximum peakgroup PEP for entering precursor inference.", false, true);
  registerDoubleOption_(p + "ipf_max_precursor_pep", "<num>", ipf.ipf_max_precursor_pep,
                        "Maximum precursor-level evidence PEP.", false, true);
  registerDoubleOption_(p + "ipf_max_precursor_peakgroup_pep", "<num>", ipf.ipf_max_precursor_peakgroup_pep,
                        "Maximum precursor-peakgroup PEP retained for transition inference.", false, true);
  registerDoubleOption_(p + "ipf_max_transition_pep", "<num>", ipf.ipf_max_transition_pep,
                        "Maximum transition evidence PEP retained for IPF.", false, true);
  yesNo("peptidoform:propagate_signal_across_runs", ipf.propagate_signal_across_runs,
        PropagationHelp::propagate_signal_across_runs, false);
  registerDoubleOption_(p + "ipf_min_alignment_mapping_confidence", "<num>", ipf.ipf_min_alignment_mapping_confidence,
                        PropagationHelp::ipf_min_alignment_mapping_confidence, false, true);
  registerDoubleOption_(p + "across_run_confidence_threshold", "<num>", ipf.across_run_confidence_threshold,
                        PropagationHelp::across_run_confidence_threshold, false, true);

  static const char* const context_words[] = {"global", "experiment-wide", "run-specific"};
  // Registers nine flags, one per level and context pair, for example
  // "Inference:gene:experiment_wide".
  for (int level = 0; level < 3; ++level)
  {
    for (int context = 0; context < 3; ++context)
    {
      // Only level indices 0 and 1 in context 0 default to on, giving "peptide:global" and
      // "protein:global"; every gene flag and every non-global context defaults to off.
      const bool on = context == 0 && level < 2; // peptide and protein, global context
      yesNo(std::string(LEVEL_KEYS[level]) + ":" + CONTEXT_KEYS[context], on,
            std::string("Enable ") + LEVEL_KEYS[level] + " inference in the " + context_words[context] + " context.",
            false);
    }
  }

  registerErrorEstimationOptions_("Inference:error_estimation");
}

RescoringStageSettings DRUVSweepPipeline::getRescoringSettings_() const
{
  RescoringStageSettings settings;
  // The requested level list and whether peptidoform inference is requested both go to
  // rescoringLevels, so the final level list depends on the peptidoform setting as well as the
  // user's list.
  settings.levels = rescoringLevels(getStringList_("Rescoring:level"), peptidoformInferenceRequested_());
  settings.rescorer = getParam_().copy("Rescoring:", true);
  // The level list is removed from the copied parameters, so the rescorer receives only the
  // remaining Rescoring settings.
  settings.rescorer.remove("level");
  return settings;
}

ErrorEstimationConfig DRUVSweepPipeline::getErrorEstimationConfig_() const
{
  const std::string e = "Inference:error_estimation:";
  // Reads each boolean flag under the error-estimation prefix, for example
  // "Inference:error_estimation:pfdr".
  auto yes = [&](const char* key) { return getFlag_(e + key); };
  ErrorEstimationConfig config;
  config.parametric = yes("parametric");
  config.pfdr = yes("pfdr");
  config.pi0_lambda = getDoubleList_(e + "pi0_lambda");
  config.pi0_method = getStringOption_(e + "pi0_method");
  config.pi0_smooth_df = getIntOption_(e + "pi0_smooth_df");
  config.pi0_smooth_log_pi0 = yes("pi0_smooth_log_pi0");
  config.lfdr_truncate = yes("lfdr_truncate");
  config.lfdr_monotone = yes("lfdr_monotone");
  config.lfdr_transformation = getStringOption_(e + "lfdr_transformation");
  config.lfdr_adj = getDoubleOption_(e + "lfdr_adj");
  config.lfdr_eps = getDoubleOption_(e + "lfdr_eps");
  return config;
}

PeptidoformInferenceConfig DRUVSweepPipeline::getPeptidoformInferenceConfig_() const
{
  return peptidoformInferenceConfig(getParam_(), "Inference:peptidoform");
}

std::vector<InferenceTask> DRUVSweepPipeline::getInferenceTasks_() const
{
  std::vector<InferenceTask> tasks;
  // Appends a task only if no equal task is already in the list, so the first occurrence fixes its
  // position.
  auto add = [&](const InferenceTask& task) {
    if (std::find(tasks.begin(), tasks.end(), task) == tasks.end()) tasks.push_back(task);
  };
  // When requested, the peptidoform task is added first, ahead of all level and context tasks.
  if (peptidoformInferenceRequested_()) add({InferenceTaskKind::Peptidoform});
  for (int level = 0; level < 3; ++level)
  {
    for (int context = 0; context < 3; ++context)
    {
      const std::string key = std::string("Inference:") + LEVEL_KEYS[level] + ":" + CONTEXT_KEYS[context];
      if (getFlag_(key))
      {
        // The level index is shifted by one and the context index is used unchanged; for example
        // "protein:run_specific" (level 1, context 2) becomes InferenceLevel 2 with
        // InferenceContext 2.
        add({InferenceTaskKind::LevelContext, static_cast<InferenceLevel>(level + 1), static_cast<InferenceContext>(context)});
      }
    }
  }
  return tasks;
}

InferenceStageOptions DRUVSweepPipeline::getInferenceOptions_(std::vector<InferenceTask> tasks, bool peptidoform) const
{
  InferenceStageOptions options;
  options.tasks = std::move(tasks);
  // The peptidoform config is read only when the caller asks for it; otherwise options.peptidoform
  // keeps its default value.
  if (peptidoform) options.peptidoform = getPeptidoformInferenceConfig_();
  options.error_estimation = getErrorEstimationConfig_();
  options.log_type = log_type_;
  return options;
}

void DRUVSweepPipeline::runInference_(const std::string& working_file, std::function<void()> before_writing)
{
  std::vector<InferenceTask> tasks = getInferenceTasks_();
  // With no task enabled, InferenceStage is not run, so the before_writing callback is never
  // invoked.
  if (tasks.empty()) return;
  // runInference_ always requests the peptidoform config, even when only level and context tasks
  // are enabled.
  InferenceStageOptions options = getInferenceOptions_(std::move(tasks), true);
  // The callback is attached after the options are built and passed to InferenceStage::run
  // together with the working file.
  options.before_writing = std::move(before_writing);
  InferenceStage::run(working_file, options);
}
