// The inference stage of a DIA workflow: peptidoform inference and the peptide, protein and gene
// inference of each context, on the working GRZ file or on a GRZPQ archive.
#pragma once

#include <zelvor/analysis/dia/inference/PeptidoformInferenceConfig.h>
#include <zelvor/analysis/dia/rescoring/ErrorEstimation.h>
#include <zelvor/analysis/dia/workflow/WorkflowTasks.h>
#include <zelvor/base/ProgressLogger.h>

#include <functional>
#include <string>
#include <vector>

namespace Zelvor
{
  class GRZParquetFile;

  struct InferenceStageOptions
  {
    std::vector<InferenceTask> tasks; // in the order they run
    PeptidoformInferenceConfig peptidoform;
    ErrorEstimationConfig error_estimation;
    // Called before each write to the GRZ file (reads beside the stage must end first).
    std::function<void()> before_writing;
    ProgressLogger::LogType log_type = ProgressLogger::NO_PROGRESS; // of each task's progress
  };

  namespace InferenceStage
  {
    // Runs the tasks on the GRZ file and stores each task's results in it, logging its 1% FDR
    // counts. IncompatibleInput when peptidoform inference finds no transition evidence.
    void run(const std::string& working_file, const InferenceStageOptions& options);
    // The level and context tasks on an open archive; their results are stored after the last one.
    void run(GRZParquetFile& archive, const InferenceStageOptions& options);
  } // namespace InferenceStage
} // namespace Zelvor
