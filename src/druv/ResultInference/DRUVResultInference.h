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

    // The working GRZ file: `in` when `out` is empty or names the same file (by identity, not
    // text); otherwise `out`, replaced (with its side files) by a copy of `in`.
    static std::string prepareWorkingOutput_(const std::string& in, const std::string& out);

  protected:
    void registerToolOptions_() override;
    ExitCodes main_(int argc, const char** argv) override;

    std::vector<InferenceTask> getInferenceTasks_() const;
    PeptidoformInferenceConfig getPeptidoformInferenceConfig_() const;
    ErrorEstimationConfig getErrorEstimationConfig_() const;

  private:
    void registerYesNo_(const std::string& name, bool value, const std::string& description, bool advanced);
  };
} // namespace Zelvor
