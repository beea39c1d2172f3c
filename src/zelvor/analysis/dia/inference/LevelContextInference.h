// Peptide, protein and gene inference in the global, experiment-wide or run-specific context:
// the best peak-group score of each entity (per run outside the global context) is its score;
// error statistics come from the target-decoy competition of those scores, over all runs
// (global, experiment-wide) or per run (run-specific): each target against the decoy made from
// it where the decoy rows name it (PickedCompetition), against all decoys otherwise. Protein and
// gene rows that name their peptides are inferred as groups (ProteinGroupInference).
#pragma once

#include <zelvor/analysis/dia/rescoring/ErrorEstimation.h>
#include <zelvor/format/grz/GRZRecords.h>

#include <vector>

namespace Zelvor
{
  struct LevelContextInferenceConfig
  {
    InferenceLevel level = InferenceLevel::Peptide;
    InferenceContext context = InferenceContext::Global;
    ErrorEstimationConfig error_estimation;
    // Peptide FDR of the peptides that decide the protein and gene groups.
    double grouping_fdr = 0.01;
  };

  class LevelContextInference
  {
  public:
    // One result row per entity (and run outside the global context), targets and decoys, in
    // ascending order of run and identifier. Empty input gives an empty result; a group without
    // decoys throws MissingInformation.
    static std::vector<LevelContextResultRow> infer(const std::vector<LevelContextInputRow>& rows,
                                                    const LevelContextInferenceConfig& config);
  };
} // namespace Zelvor
