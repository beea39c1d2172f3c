// Tool class of ResultInference: options, the task list and the run over the tasks.
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVBase.h>
#include <zelvor_cli/GlimraResultHelpers.h>

#include <zelvor/analysis/dia/rescoring/ErrorEstimation.h>
#include <zelvor/analysis/dia/inference/PeptidoformInferenceConfig.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class DRUVResultInference : public DRUVBase
  {
  public:
    using InferenceTask = Zelvor::InferenceTask;

    DRUVResultInference();
    ~DRUVResultInference() override;

  protected:
    void registerToolOptions_() override;
    ExitCodes main_(int argc, const char** argv) override;

    std::vector<InferenceTask> getInferenceTasks_() const;
    PeptidoformInferenceConfig getPeptidoformInferenceConfig_() const;
    ErrorEstimationConfig getErrorEstimationConfig_() const;

  private:
    // The tasks in order on the GRZ file `working`.
    void runTasks_(const std::string& working, const std::vector<InferenceTask>& tasks) const;
  };
} // namespace Zelvor
