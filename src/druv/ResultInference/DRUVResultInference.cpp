/*
 * Implements the ResultInference tool. It registers options for peptidoform inference, for nine
 * level/context selectors and for error estimation. The enabled selectors become an ordered task
 * list with no duplicates. Every task then runs on one working copy of the GRZ file. main_ builds
 * the task list before the copy exists, so an empty selection fails before any file is touched.
 * runTasks_ reads each task's input, infers with the engine for that task, writes the results back
 * and logs counts.
 */
#include "DRUVResultInference.h"

#include "GlimraLevelInference.h"

#include <zelvor/analysis/dia/inference/GlimraPeptidoformInference.h>
#include <zelvor/analysis/dia/inference/LevelContextInference.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/format/grz/GRZFile.h>
#include <zelvor/format/sqlite/SqliteFileUpdate.h>

#include <algorithm>

namespace Zelvor
{
  namespace
  {
    // Index 0, 1 and 2 stand for peptide, protein and gene. getInferenceTasks_ turns index i into
    // InferenceLevel(i + 1), so this order must match that enum. The strings also form the option
    // names, as in "protein:global".
    const char* const LEVEL_KEYS[] = {"peptide", "protein", "gene"};
    // The index is cast straight to InferenceContext, so this order must match that enum.
    const char* const CONTEXT_KEYS[] = {"global", "experiment_wide", "run_specific"};
  } // namespace

  DRUVResultInference::DRUVResultInference() : DRUVBase("ResultInference", "Runs inference on Glimra results.", {}, true)
  {
  }

  DRUVResultInference::~DRUVResultInference() = default;

  void DRUVResultInference::registerToolOptions_()
  {
    registerInputFile_("in", "<file>", "", "Input Glimra GRZ file.", true);
    setValidFormats_("in", {"grz"}, true);
    registerOutputFile_("out", "<file>", "", "Optional output GRZ file. If empty, the input file is updated in place.",
                        false);
    setValidFormats_("out", {"grz"}, true);
    allowOutputOverInput_("out", "in");

    // A default-constructed config supplies the default of every peptidoform option, so the
    // registered defaults follow the config's own.
    const PeptidoformInferenceConfig ipf;
    registerDRUVSubsection_("peptidoform", "Peptidoform/IPF inference options.");
    // Off by default: peptidoform inference runs only when asked for.
    registerYesNo_("peptidoform:run", false, "Enable peptidoform inference in this invocation.", false);
    registerYesNo_("peptidoform:ipf_ms1_scoring", ipf.ipf_ms1_scoring, "Use MS1 precursor evidence.", false);
    registerYesNo_("peptidoform:ipf_ms2_scoring", ipf.ipf_ms2_scoring,
                   "Use MS2 precursor evidence from transition-level precursor rows.", false);
    registerYesNo_("peptidoform:ipf_h0", ipf.ipf_h0, "Include the null hypothesis in IPF transition inference.", true);
    registerYesNo_("peptidoform:ipf_grouped_fdr", ipf.ipf_grouped_fdr,
                   "Compute model FDR separately per num_peptidoforms group.", true);
    registerDoubleOption_("peptidoform:ipf_max_peakgroup_pep", "<num>", ipf.ipf_max_peakgroup_pep,
                          "Maximum peakgroup PEP for entering precursor inference.", false, true);
    registerDoubleOption_("peptidoform:ipf_max_precursor_pep", "<num>", ipf.ipf_max_precursor_pep,
                          "Maximum precursor-level evidence PEP for precursor inference.", false, true);
    registerDoubleOption_("peptidoform:ipf_max_precursor_peakgroup_pep", "<num>", ipf.ipf_max_precursor_peakgroup_pep,
                          "Maximum precursor-peakgroup PEP retained for transition inference.", false, true);
    registerDoubleOption_("peptidoform:ipf_max_transition_pep", "<num>", ipf.ipf_max_transition_pep,
                          "Maximum transition evidence PEP retained for IPF.", false, true);
    registerYesNo_("peptidoform:propagate_signal_across_runs", ipf.propagate_signal_across_runs,
                   PropagationHelp::propagate_signal_across_runs, false);
    registerDoubleOption_("peptidoform:ipf_min_alignment_mapping_confidence", "<num>",
                          ipf.ipf_min_alignment_mapping_confidence,
                          PropagationHelp::ipf_min_alignment_mapping_confidence, false, true);
    registerDoubleOption_("peptidoform:across_run_confidence_threshold", "<num>", ipf.across_run_confidence_threshold,
                          PropagationHelp::across_run_confidence_threshold, false, true);

    // Indexed by level in LEVEL_KEYS order; context_words gives the readable form of CONTEXT_KEYS
    // for the help text.
    static const char* const section_texts[] = {"Peptide-level inference selection options.",
                                                "Protein-level inference selection options.",
                                                "Gene-level inference selection options."};
    static const char* const context_words[] = {"global", "experiment-wide", "run-specific"};
    for (int level = 0; level < 3; ++level)
    {
      registerDRUVSubsection_(LEVEL_KEYS[level], section_texts[level]);
      for (int context = 0; context < 3; ++context)
      {
        // Only the global context starts on, and only for peptide and protein (level 0 or 1). With
        // no selector given, the tasks are peptide:global and protein:global.
        const bool on = context == 0 && level < 2;
        registerYesNo_(std::string(LEVEL_KEYS[level]) + ":" + CONTEXT_KEYS[context], on,
                       std::string("Enable ") + LEVEL_KEYS[level] + " inference in the " + context_words[context] +
                         " context.",
                       false);
      }
    }

    // getErrorEstimationConfig_ reads these back under the same "error_estimation:" prefix, so the
    // key names there must match the ones registered here.
    registerErrorEstimationOptions_("error_estimation");
  }

  std::vector<InferenceTask> DRUVResultInference::getInferenceTasks_() const
  {
    // Order is fixed: peptidoform first, then peptide, protein and gene, each in global,
    // experiment-wide, run-specific order. runTasks_ runs them in this order.
    std::vector<InferenceTask> tasks;
    // Drops a task equal to one already listed, using InferenceTask's equality.
    auto add = [&](const InferenceTask& task) {
      if (std::find(tasks.begin(), tasks.end(), task) == tasks.end()) tasks.push_back(task);
    };
    if (getFlag_("peptidoform:run")) add({InferenceTaskKind::Peptidoform});
    for (int level = 0; level < 3; ++level)
    {
      for (int context = 0; context < 3; ++context)
      {
        // Example: level 1 and context 2 read "protein:run_specific" and add a LevelContext task
        // with InferenceLevel(2) and InferenceContext(2).
        if (getFlag_(std::string(LEVEL_KEYS[level]) + ":" + CONTEXT_KEYS[context]))
          add({InferenceTaskKind::LevelContext, static_cast<InferenceLevel>(level + 1),
               static_cast<InferenceContext>(context)});
      }
    }
    // Switching off every selector, including the default peptide and protein global ones, is an
    // error rather than a run that does nothing.
    if (tasks.empty())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "No inference levels were enabled. Set at least one of the "
                                    "peptidoform/peptide/protein/gene selectors to 'true'.");
    }
    return tasks;
  }

  PeptidoformInferenceConfig DRUVResultInference::getPeptidoformInferenceConfig_() const
  {
    return peptidoformInferenceConfig(getParam_(), "peptidoform");
  }

  ErrorEstimationConfig DRUVResultInference::getErrorEstimationConfig_() const
  {
    ErrorEstimationConfig config;
    // Builds the full key "error_estimation:<key>" for a yes/no option.
    auto yes = [&](const char* key) { return getFlag_(std::string("error_estimation:") + key); };
    config.parametric = yes("parametric");
    config.pfdr = yes("pfdr");
    config.pi0_lambda = getDoubleList_("error_estimation:pi0_lambda");
    config.pi0_method = getStringOption_("error_estimation:pi0_method");
    config.pi0_smooth_df = getIntOption_("error_estimation:pi0_smooth_df");
    config.pi0_smooth_log_pi0 = yes("pi0_smooth_log_pi0");
    config.lfdr_truncate = yes("lfdr_truncate");
    config.lfdr_monotone = yes("lfdr_monotone");
    config.lfdr_transformation = getStringOption_("error_estimation:lfdr_transformation");
    config.lfdr_adj = getDoubleOption_("error_estimation:lfdr_adj");
    config.lfdr_eps = getDoubleOption_("error_estimation:lfdr_eps");
    return config;
  }

  DRUVBase::ExitCodes DRUVResultInference::main_(int, const char**)
  {
    const std::string in = getStringOption_("in");
    const std::string out = getStringOption_("out");
    // Built before the copy below, so an invalid selection throws before any file work.
    const std::vector<InferenceTask> tasks = getInferenceTasks_();
    // All tasks change a copy that replaces the destination (`out`, else `in`) only when every
    // one succeeded: a failure leaves the input as it was and no output.
    SqliteFileUpdate update(in, out.empty() ? in : out, GRZFile::checkReadable);
    // runTasks_ opens the working path itself. Its GRZFile goes out of scope when it returns,
    // before commit runs.
    runTasks_(update.workingPath(), tasks);
    update.commit();
    return SUCCESS;
  }

  void DRUVResultInference::runTasks_(const std::string& working, const std::vector<InferenceTask>& tasks) const
  {
    GRZFile file(working);
    // Both configurations are read once and shared by all tasks.
    const PeptidoformInferenceConfig peptidoform_config = getPeptidoformInferenceConfig_();
    const ErrorEstimationConfig error_config = getErrorEstimationConfig_();

    std::map<std::int64_t, std::string> run_names;
    // Run basenames are read only when some task is run-specific. Otherwise run_names stays empty
    // when it is passed to logFdrCounts_.
    const bool run_specific = std::any_of(tasks.begin(), tasks.end(),
                                          [](const InferenceTask& task) { return task.isRunSpecific(); });
    if (run_specific) run_names = file.readRunBasenames();

    for (const auto& task : tasks)
    {
      // Each task has its own one-step progress logger, started and ended around that task.
      ProgressLogger progress;
      progress.setLogType(log_type_);
      progress.startProgress(0, 1, inferenceTaskLabel(task));
      if (task.kind == InferenceTaskKind::Peptidoform)
      {
        // Peptidoform inference takes three tables: precursors, transitions and alignments.
        const auto precursors = file.readIPFPrecursorData();
        const auto transitions = file.readIPFTransitionData();
        const auto alignments = file.readIPFAlignmentData();
        const auto results = GlimraPeptidoformInference().infer(precursors, transitions, alignments, peptidoform_config);
        file.writeIPFResults("", results);
        // Counts rows whose q-value passes passesOnePercentFdr, for the log only.
        const auto passing = std::count_if(results.begin(), results.end(),
                                           [](const IPFResultRow& row) { return passesOnePercentFdr(row.qvalue); });
        getThreadLocalLogInfo() << "peptidoforms at 1% FDR: " << passing << std::endl;
        progress.endProgress();
        // Skips the level/context path below.
        continue;
      }
      // The task's level and context travel in the config together with the shared error settings.
      LevelContextInferenceConfig config;
      config.level = task.level;
      config.context = task.context;
      config.error_estimation = error_config;
      const auto input = file.readLevelContextData(config.level, config.context);
      std::vector<LevelContextResultRow> results;
      // Picks the engine by task.level: any level other than peptide or protein goes to the gene
      // engine. Each engine throws when config.level differs from its own, so config.level must be
      // copied from the task as above.
      if (task.level == InferenceLevel::Peptide) results = GlimraPeptideInference().infer(input, config);
      else if (task.level == InferenceLevel::Protein) results = GlimraProteinInference().infer(input, config);
      else results = GlimraGeneInference().infer(input, config);
      file.writeLevelContextResults("", config.level, config.context, results);
      logFdrCounts_(input, results, task.level, task.context, run_names);
      progress.endProgress();
    }
  }
} // namespace Zelvor
