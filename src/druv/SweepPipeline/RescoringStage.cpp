// SweepPipeline: rescoring of the working GRZ file in place and the inference tasks on it.
#include "DRUVSweepPipeline.h"

#include <zelvor/analysis/dia/inference/GlimraPeptidoformInference.h>
#include <zelvor/analysis/dia/inference/LevelContextInference.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/base/SysInfo.h>
#include <zelvor/base/TaskGroup.h>
#include <zelvor/format/grz/GRZFile.h>
#include <zelvor/format/grzpq/GRZParquetFile.h>

#include <algorithm>
#include <future>
#include <optional>

using namespace Zelvor;

namespace
{
  const std::vector<std::string> YES_NO = {"true", "false"};
  const char* const YES_NO_ARGUMENT = "<true|false>";
  // Order matters: getInferenceTasks_ maps index i to InferenceLevel i+1.
  const char* const LEVEL_KEYS[] = {"peptide", "protein", "gene"};
  // Order matters: the index is cast directly to InferenceContext.
  const char* const CONTEXT_KEYS[] = {"global", "experiment_wide", "run_specific"};
  // Indexed by a bool: false gives "false" and true gives "true", which turns config defaults into
  // option strings.
  const char* const TRUE_FALSE[] = {"false", "true"};

  // The input rows of a level and context task and what inference made of them.
  struct LevelContextOutcome
  {
    // Kept beside the results because logFdrCounts_ takes both.
    std::vector<LevelContextInputRow> input;
    std::vector<LevelContextResultRow> results;
  };

  // Index of the first level and context task, or tasks.size() when there is none.
  std::size_t firstLevelContextTask(const std::vector<InferenceTask>& tasks)
  {
    const auto first = std::find_if(tasks.begin(), tasks.end(),
                                    [](const InferenceTask& task) { return task.kind == InferenceTaskKind::LevelContext; });
    return static_cast<std::size_t>(first - tasks.begin());
  }
} // namespace

void DRUVSweepPipeline::registerRescoringOptions_()
{
  const std::string description = "In-process Percolator rescoring parameters.";
  registerSubsection_("Rescoring", description);
  // The same section is registered by both routines under one description.
  registerDRUVSubsection_("Rescoring", description);
  // Defaults to ms1ms2; names are checked against rescoreLevelNames.
  registerStringList_("Rescoring:level", "<levels>", {"ms1ms2"},
                      "One or more rescoring levels to run sequentially. Transition rescoring is appended "
                      "automatically when peptidoform inference is enabled.",
                      false, false);
  setValidStrings_("Rescoring:level", rescoreLevelNames());
}

void DRUVSweepPipeline::registerInferenceOptions_()
{
  // Adds the "Inference:" prefix itself and turns the bool default into "true" or "false";
  // `advanced` is the last registration argument.
  auto yesNo = [&](const std::string& name, bool value, const std::string& description, bool advanced) {
    registerStringOption_("Inference:" + name, YES_NO_ARGUMENT, TRUE_FALSE[value], description, false, advanced);
    setValidStrings_("Inference:" + name, YES_NO);
  };
  registerDRUVSubsection_("Inference", "Peptide/protein/gene/peptidoform inference parameters.");
  registerDRUVSubsection_("Inference:peptidoform", "Peptidoform inference options.");
  registerDRUVSubsection_("Inference:peptide", "Peptide inference options.");
  registerDRUVSubsection_("Inference:protein", "Protein inference options.");
  registerDRUVSubsection_("Inference:gene", "Gene inference options.");

  // Defaults come from a default-built config, so the registered defaults follow the config type.
  const PeptidoformInferenceConfig ipf;
  const std::string p = "Inference:peptidoform:";
  // The run switch defaults to false and does not come from the config.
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
        "Propagate confident transition evidence across aligned runs.", false);
  registerDoubleOption_(p + "ipf_min_alignment_mapping_confidence", "<num>", ipf.ipf_min_alignment_mapping_confidence,
                        "Minimum mapping confidence retained for across-run propagation.", false, true);
  registerDoubleOption_(p + "across_run_confidence_threshold", "<num>", ipf.across_run_confidence_threshold,
                        "Maximum transition PEP eligible for across-run propagation.", false, true);

  // Words used only in descriptions; the option keys use the underscore forms in CONTEXT_KEYS.
  static const char* const context_words[] = {"global", "experiment-wide", "run-specific"};
  for (int level = 0; level < 3; ++level)
  {
    for (int context = 0; context < 3; ++context)
    {
      // Only peptide:global and protein:global are on by default; for example level 2 (gene) with
      // context 0 is off.
      const bool on = context == 0 && level < 2; // peptide and protein, global context
      yesNo(std::string(LEVEL_KEYS[level]) + ":" + CONTEXT_KEYS[context], on,
            std::string("Enable ") + LEVEL_KEYS[level] + " inference in the " + context_words[context] + " context.",
            false);
    }
  }

  // Error-estimation defaults are likewise taken from a default-built config.
  const ErrorEstimationConfig error;
  const std::string e = "Inference:error_estimation:";
  registerDRUVSubsection_("Inference:error_estimation", "Context-level error estimation options.");
  yesNo("error_estimation:parametric", error.parametric,
        "Use parametric p-value estimation instead of empirical estimation.", true);
  yesNo("error_estimation:pfdr", error.pfdr, "Use positive FDR in q-value and s-value calculations.", true);
  registerDoubleList_(e + "pi0_lambda", "<l1,l2,...>", error.pi0_lambda, "Lambda grid for pi0 estimation.", false,
                      true);
  registerStringOption_(e + "pi0_method", "<choice>", error.pi0_method, "Method for pi0 estimation.", false, true);
  setValidStrings_(e + "pi0_method", {"bootstrap", "smoother"});
  registerIntOption_(e + "pi0_smooth_df", "<num>", error.pi0_smooth_df,
                     "Degrees of freedom for smoother-based pi0 estimation.", false, true);
  // pi0_smooth_df must be at least 1.
  setMinInt_(e + "pi0_smooth_df", 1);
  yesNo("error_estimation:pi0_smooth_log_pi0", error.pi0_smooth_log_pi0, "Smooth log(pi0) instead of pi0 directly.",
        true);
  yesNo("error_estimation:lfdr_truncate", error.lfdr_truncate, "Truncate local FDR/PEP values to [0,1].", true);
  yesNo("error_estimation:lfdr_monotone", error.lfdr_monotone, "Enforce monotone local FDR/PEP estimates.", true);
  registerStringOption_(e + "lfdr_transformation", "<choice>", error.lfdr_transformation,
                        "Transformation used by local FDR estimation.", false, true);
  setValidStrings_(e + "lfdr_transformation", {"probit", "logit"});
  registerDoubleOption_(e + "lfdr_adj", "<num>", error.lfdr_adj,
                        "Adjustment factor for local FDR estimation bandwidth.", false, true);
  registerDoubleOption_(e + "lfdr_eps", "<num>", error.lfdr_eps,
                        "Epsilon used to clip p-values before local FDR estimation.", false, true);
}

std::vector<ResultRescorer::Level> DRUVSweepPipeline::getRescoringLevels_() const
{
  const std::vector<std::string> names = getStringList_("Rescoring:level");
  std::vector<ResultRescorer::Level> levels =
    names.empty() ? std::vector<ResultRescorer::Level>{ResultRescorer::MS1MS2} : ResultRescorer::levelsOfNames(names);
  // Transition is appended once, at the end, and only if it is absent. For example ["ms1ms2"] with
  // peptidoform inference gives [MS1MS2, TRANSITION].
  if (peptidoformInferenceRequested_() &&
      std::find(levels.begin(), levels.end(), ResultRescorer::TRANSITION) == levels.end())
  {
    getThreadLocalLogInfo() << "Peptidoform inference requested: appending transition-level rescoring." << std::endl;
    levels.push_back(ResultRescorer::TRANSITION);
  }
  return levels;
}

void DRUVSweepPipeline::rescoreWorkflow_(const std::string& working_file, WorkflowFormat)
{
  ResultRescorer scorer;
  scorer.setUnsyncedCommits(true); // the working file, like its feature rows
  // Copying with the prefix stripped gives keys relative to Rescoring:. level is removed because
  // it only picks the loop's levels, and copySubset keeps just the keys the scorer defines.
  Param parameters = getParam_().copy("Rescoring:", true);
  parameters.remove("level");
  scorer.setParameters(parameters.copySubset(scorer.getDefaults()));
  // Levels are scored one after another, in list order, on the same working file.
  for (const ResultRescorer::Level level : getRescoringLevels_())
  {
    scorer.score(working_file, level, "");
  }
}

ErrorEstimationConfig DRUVSweepPipeline::getErrorEstimationConfig_() const
{
  const std::string e = "Inference:error_estimation:";
  // Reads a yes/no option under Inference:error_estimation: as a flag.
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
  auto add = [&](const InferenceTask& task) {
    // Duplicate tasks are skipped, so each task appears once, at its first position.
    if (std::find(tasks.begin(), tasks.end(), task) == tasks.end()) tasks.push_back(task);
  };
  // Peptidoform goes first, which runInference_ relies on: it writes before the parallel reads
  // start.
  if (peptidoformInferenceRequested_()) add({InferenceTaskKind::Peptidoform});
  for (int level = 0; level < 3; ++level)
  {
    for (int context = 0; context < 3; ++context)
    {
      const std::string key = std::string("Inference:") + LEVEL_KEYS[level] + ":" + CONTEXT_KEYS[context];
      if (getFlag_(key))
      {
        // Level index 0 (peptide) becomes InferenceLevel value 1; the context index is cast
        // unchanged.
        add({InferenceTaskKind::LevelContext, static_cast<InferenceLevel>(level + 1), static_cast<InferenceContext>(context)});
      }
    }
  }
  return tasks;
}

void DRUVSweepPipeline::runInference_(const std::string& working_file)
{
  const std::vector<InferenceTask> tasks = getInferenceTasks_();
  // With no tasks the working file is never opened.
  if (tasks.empty()) return;

  // This one connection does every write, and also the inline reads when no parallel tasks run.
  GRZFile file(working_file, true, GRZFile::Commits::UNSYNCED);
  const PeptidoformInferenceConfig peptidoform_config = getPeptidoformInferenceConfig_();
  const ErrorEstimationConfig error_config = getErrorEstimationConfig_();
  std::map<std::int64_t, std::string> run_names;
  // Run basenames are read only when a run-specific task exists; logFdrCounts_ is their only user
  // here.
  if (std::any_of(tasks.begin(), tasks.end(), [](const InferenceTask& task) { return task.isRunSpecific(); }))
  {
    run_names = file.readRunBasenames();
  }

  const auto levelContextConfig = [&](const InferenceTask& task) {
    LevelContextInferenceConfig config;
    config.level = task.level;
    config.context = task.context;
    config.error_estimation = error_config;
    return config;
  };
  const auto inferLevelContext = [&](GRZFile& source, const InferenceTask& task) {
    const LevelContextInferenceConfig config = levelContextConfig(task);
    LevelContextOutcome outcome;
    outcome.input = source.readLevelContextData(config.level, config.context);
    outcome.results = LevelContextInference::infer(outcome.input, config);
    return outcome;
  };
  // The level and context tasks read only the peak-group scores, which no task writes: they are
  // read and inferred side by side, each on a connection of its own that is closed before anything
  // is written; results are then written and logged in task order, each as soon as it is inferred
  // (the later tasks still inferring). The peptidoform task, which comes first, runs alone.
  std::vector<std::promise<void>> read(tasks.size()); // outlives the tasks that fulfil it
  // Slot t is filled by task t and moved out by the writer only after it has waited for that task.
  std::vector<LevelContextOutcome> inferred(tasks.size());
  std::vector<std::optional<std::size_t>> task_of(tasks.size());
  TaskGroup inferring; // after what its tasks fill
  const auto startLevelContextTasks = [&]() {
    // With fewer than two threads nothing starts: task_of stays empty and every task is read and
    // inferred inline on `file`.
    if (SysInfo::getThreadLimit() < 2) return;
    std::vector<std::future<void>> reads;
    for (std::size_t t = 0; t < tasks.size(); ++t)
    {
      if (tasks[t].kind != InferenceTaskKind::LevelContext) continue;
      task_of[t] = inferring.run([&, t, done = &read[t]]() {
        const LevelContextInferenceConfig config = levelContextConfig(tasks[t]);
        LevelContextOutcome& outcome = inferred[t];
        try
        {
          // The read connection lives only inside the try block, so it is closed before the read
          // is signalled as done.
          GRZFile source(working_file, false);
          outcome.input = source.readLevelContextData(config.level, config.context);
        }
        catch (...)
        {
          // Setting the promise on failure too keeps startLevelContextTasks from waiting forever.
          done->set_value(); // the failure reaches the writer when it waits for this task
          throw;
        }
        // From here on inference holds no connection, so the writer may write while it runs.
        done->set_value();
        outcome.results = LevelContextInference::infer(outcome.input, config);
      });
      reads.push_back(read[t].get_future());
    }
    // Blocks until every task's read connection is closed, so no write overlaps a read.
    for (auto& future : reads) future.wait();
  };

  for (std::size_t t = 0; t < tasks.size(); ++t)
  {
    const InferenceTask& task = tasks[t];
    ProgressLogger progress;
    progress.setLogType(ProgressLogger::COMMAND_LINE);
    progress.startProgress(0, 1, inferenceTaskLabel(task));
    // Started once, at the first level and context task, after the peptidoform task has written
    // its results.
    if (task.kind == InferenceTaskKind::LevelContext && t == firstLevelContextTask(tasks)) startLevelContextTasks();
    if (task.kind == InferenceTaskKind::LevelContext)
    {
      const LevelContextInferenceConfig config = levelContextConfig(task);
      if (task_of[t]) inferring.wait(*task_of[t]);
      // Moves the parallel result out, or reads and infers inline on the writing connection.
      const LevelContextOutcome outcome = task_of[t] ? std::move(inferred[t]) : inferLevelContext(file, task);
      file.writeLevelContextResults("", config.level, config.context, outcome.results);
      logFdrCounts_(outcome.input, outcome.results, task.level, task.context, run_names);
    }
    else
    {
      const auto precursors = file.readIPFPrecursorData();
      const auto transitions = file.readIPFTransitionData();
      const auto alignments = file.readIPFAlignmentData();
      // Empty transition evidence is an error even when precursor rows exist.
      if (transitions.empty())
      {
        throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Peptidoform inference was requested but no IPF transition evidence is "
                                      "available in the workflow GRZ.");
      }
      const std::vector<IPFResultRow> results =
        GlimraPeptidoformInference().infer(precursors, transitions, alignments, peptidoform_config);
      file.writeIPFResults("", results);
      // Rows whose q-value passesOnePercentFdr accepts are counted and logged.
      const auto passing = std::count_if(results.begin(), results.end(),
                                         [](const IPFResultRow& row) { return passesOnePercentFdr(row.qvalue); });
      getThreadLocalLogInfo() << "peptidoforms at 1% FDR: " << passing << std::endl;
    }
    progress.endProgress();
  }
}

void DRUVSweepPipeline::runInferenceGRZPQ_(GRZParquetFile& archive)
{
  // Rejects peptidoform inference before anything is read from the archive.
  if (peptidoformInferenceRequested_())
  {
    throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                  "Direct GRZPQ inference currently supports peptide, protein, and gene inference "
                                  "only. Use workflow:working_format sqlite for peptidoform/IPF inference.");
  }
  const std::vector<InferenceTask> tasks = getInferenceTasks_();
  if (tasks.empty()) return;

  const ErrorEstimationConfig error_config = getErrorEstimationConfig_();
  std::map<std::int64_t, std::string> run_names;
  if (std::any_of(tasks.begin(), tasks.end(), [](const InferenceTask& task) { return task.isRunSpecific(); }))
  {
    run_names = archive.readRunBasenames();
  }

  // The archive stores the results of all tasks at once, after the last one.
  std::vector<GRZParquetFile::InferenceResults> results;
  // Tasks run one at a time. A failure in any task leaves the archive with none of the results,
  // since they are stored only after the loop.
  for (const InferenceTask& task : tasks)
  {
    ProgressLogger progress;
    progress.setLogType(ProgressLogger::COMMAND_LINE);
    progress.startProgress(0, 1, inferenceTaskLabel(task));
    LevelContextInferenceConfig config;
    config.level = task.level;
    config.context = task.context;
    config.error_estimation = error_config;
    const std::vector<LevelContextInputRow> input = archive.readLevelContextData(config.level, config.context);
    std::vector<LevelContextResultRow> rows = LevelContextInference::infer(input, config);
    logFdrCounts_(input, rows, task.level, task.context, run_names);
    results.push_back({config.level, config.context, std::move(rows)});
    progress.endProgress();
  }
  // All tasks' results are written in a single call.
  archive.writeLevelContextResults(results);
}
