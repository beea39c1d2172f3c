// Inference bound to one level: checks the configuration's level, then infers.
#pragma once

#include <zelvor/analysis/dia/inference/LevelContextInference.h>

#include <vector>

namespace Zelvor
{
  // Accepts only a config whose level is Peptide; infer throws a Precondition exception for any
  // other level.
  class GlimraPeptideInference
  {
  public:
    std::vector<LevelContextResultRow> infer(const std::vector<LevelContextInputRow>& rows,
                                             const LevelContextInferenceConfig& config) const;
  };

  // Accepts only a config whose level is Protein; any other level makes infer throw.
  class GlimraProteinInference
  {
  public:
    std::vector<LevelContextResultRow> infer(const std::vector<LevelContextInputRow>& rows,
                                             const LevelContextInferenceConfig& config) const;
  };

  // Accepts only a config whose level is Gene; any other level makes infer throw.
  class GlimraGeneInference
  {
  public:
    std::vector<LevelContextResultRow> infer(const std::vector<LevelContextInputRow>& rows,
                                             const LevelContextInferenceConfig& config) const;
  };
} // namespace Zelvor
