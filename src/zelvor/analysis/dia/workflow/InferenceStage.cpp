#include <zelvor/analysis/dia/workflow/InferenceStage.h>

#include <zelvor/analysis/dia/inference/GlimraPeptidoformInference.h>
#include <zelvor/analysis/dia/inference/LevelContextInference.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/PoolResult.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/base/TaskGroup.h>
#include <zelvor/format/grz/GRZFile.h>
#include <zelvor/format/grzpq/GRZParquetFile.h>

#include <algorithm>
#include <optional>

namespace Zelvor
{
  namespace
  {
    // The input rows of a level and context task and what inference made of them.
    struct LevelContextOutcome
    {
      std::vector<LevelContextInputRow> input;
      std::vector<LevelContextResultRow> results;
    };

    std::size_t firstLevelContextTask(const std::vector<InferenceTask>& tasks)
    {
      const auto first = std::find_if(tasks.begin(), tasks.end(),
                                      [](const InferenceTask& task) { return task.kind == InferenceTaskKind::LevelContext; });
      return static_cast<std::size_t>(first - tasks.begin());
    }

    LevelContextInferenceConfig levelContextConfig(const InferenceTask& task, const ErrorEstimationConfig& error)
    {
      LevelContextInferenceConfig config;
      config.level = task.level;
      config.context = task.context;
      config.error_estimation = error;
      return config;
    }

    bool anyRunSpecific(const std::vector<InferenceTask>& tasks)
    {
      return std::any_of(tasks.begin(), tasks.end(), [](const InferenceTask& task) { return task.isRunSpecific(); });
    }

    void inferPeptidoforms(GRZFile& file, const PeptidoformInferenceConfig& config)
    {
      const auto precursors = file.readIPFPrecursorData();
      const auto transitions = file.readIPFTransitionData();
      const auto alignments = file.readIPFAlignmentData();
      if (transitions.empty())
      {
        throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                           "Peptidoform inference was requested but no IPF transition evidence is "
                                           "available in the workflow GRZ.");
      }
      const std::vector<IPFResultRow> results = GlimraPeptidoformInference().infer(precursors, transitions, alignments, config);
      file.writeIPFResults("", results);
      const auto passing = std::count_if(results.begin(), results.end(),
                                         [](const IPFResultRow& row) { return passesOnePercentFdr(row.qvalue); });
      getThreadLocalLogInfo() << "peptidoforms at 1% FDR: " << passing << std::endl;
    }
  } // namespace

  void InferenceStage::run(const std::string& working_file, const InferenceStageOptions& options)
  {
    const std::vector<InferenceTask>& tasks = options.tasks;
    if (tasks.empty()) return;

    GRZFile file(working_file, true, GRZFile::Commits::UNSYNCED);
    std::map<std::int64_t, std::string> run_names;
    if (anyRunSpecific(tasks)) run_names = file.readRunBasenames();

    const auto inferLevelContext = [&](GRZFile& source, const InferenceTask& task) {
      const LevelContextInferenceConfig config = levelContextConfig(task, options.error_estimation);
      LevelContextOutcome outcome;
      outcome.input = source.readLevelContextData(config.level, config.context);
      outcome.results = LevelContextInference::infer(outcome.input, config);
      return outcome;
    };
    // The level and context tasks read only the peak-group scores, which no task writes: they are
    // read side by side, each on a connection of its own that is closed before anything is written,
    // and each read queues its task's inference on the pool; results are then written and logged in
    // task order, each as soon as it is inferred (the later tasks still inferring). The peptidoform
    // task, which comes first, runs alone. Every wait is the pool's, which runs a job no worker has
    // taken on the waiting thread.
    std::vector<LevelContextOutcome> inferred(tasks.size());
    std::vector<PoolResult<void>> inferring(tasks.size()); // after what its jobs fill
    std::vector<char> read_beside(tasks.size(), 0);
    const auto startLevelContextTasks = [&]() {
      if (ThreadBudget::threads() < 2) return;
      TaskGroup reading;
      for (std::size_t t = 0; t < tasks.size(); ++t)
      {
        if (tasks[t].kind != InferenceTaskKind::LevelContext) continue;
        read_beside[t] = 1;
        reading.run([&, t]() {
          const LevelContextInferenceConfig config = levelContextConfig(tasks[t], options.error_estimation);
          LevelContextOutcome& outcome = inferred[t];
          {
            GRZFile source(working_file, false);
            outcome.input = source.readLevelContextData(config.level, config.context);
          }
          inferring[t] =
            PoolResult<void>([&outcome, config]() { outcome.results = LevelContextInference::infer(outcome.input, config); });
        });
      }
      reading.wait(); // the first failing read, in task order
    };

    for (std::size_t t = 0; t < tasks.size(); ++t)
    {
      const InferenceTask& task = tasks[t];
      ProgressLogger progress;
      progress.setLogType(options.log_type);
      progress.startProgress(0, 1, inferenceTaskLabel(task));
      if (task.kind == InferenceTaskKind::LevelContext && t == firstLevelContextTask(tasks)) startLevelContextTasks();
      if (task.kind == InferenceTaskKind::LevelContext)
      {
        if (inferring[t].valid()) inferring[t].get();
        const LevelContextOutcome outcome = read_beside[t] ? std::move(inferred[t]) : inferLevelContext(file, task);
        if (options.before_writing) options.before_writing();
        file.writeLevelContextResults("", task.level, task.context, outcome.results);
        logFdrCounts_(outcome.input, outcome.results, task.level, task.context, run_names);
      }
      else
      {
        if (options.before_writing) options.before_writing();
        inferPeptidoforms(file, options.peptidoform);
      }
      progress.endProgress();
    }
  }

  void InferenceStage::run(GRZParquetFile& archive, const InferenceStageOptions& options)
  {
    if (options.tasks.empty()) return;
    std::map<std::int64_t, std::string> run_names;
    if (anyRunSpecific(options.tasks)) run_names = archive.readRunBasenames();

    // The archive stores the results of all tasks at once, after the last one.
    std::vector<GRZParquetFile::InferenceResults> results;
    for (const InferenceTask& task : options.tasks)
    {
      ProgressLogger progress;
      progress.setLogType(options.log_type);
      progress.startProgress(0, 1, inferenceTaskLabel(task));
      const LevelContextInferenceConfig config = levelContextConfig(task, options.error_estimation);
      const std::vector<LevelContextInputRow> input = archive.readLevelContextData(config.level, config.context);
      std::vector<LevelContextResultRow> rows = LevelContextInference::infer(input, config);
      logFdrCounts_(input, rows, task.level, task.context, run_names);
      results.push_back({config.level, config.context, std::move(rows)});
      progress.endProgress();
    }
    archive.writeLevelContextResults(results);
  }
} // namespace Zelvor
