// Protein (or gene) groups and their error rates. Groups come once, from every run's evidence,
// by parsimony over the target peptides identified at a peptide FDR (each peptide against its
// own decoy where the rows name it, PickedCompetition): proteins with the same
// identified peptides form one group, and a protein whose identified peptides are a strict
// subset of another group's is absorbed by it; proteins without identified peptides stay
// groups of their own. Decoy groups mirror the target groups (the decoys of a group's
// members), so a decoy group has as many chances as its target group. A group is scored by its
// best peptide that belongs to no other group (per run outside the global context); each
// target group then competes with its decoy group and only the better of the two enters the
// error statistics (the other gets p-value, q-value and PEP 1). Where fewer than ten decoy
// groups survive the competition (small libraries), all groups enter them: plain target-decoy
// estimation, which errs on the safe side. A group's statistics are also those against all decoy
// groups where these are larger: false groups may beat their own decoys more often than chance.
#pragma once

#include <zelvor/analysis/dia/rescoring/ErrorEstimation.h>
#include <zelvor/format/grz/GRZRecords.h>

#include <vector>

namespace Zelvor
{
  class ProteinGroupInference
  {
  public:
    // Input rows carry their peptide (rows without one are ignored). One result row per member
    // of every scored group (and run outside the global context), in ascending order of run and
    // identifier; members of a group share its score and statistics. Throws
    // MissingInformation when no decoy peptide or no decoy group is scored.
    static std::vector<LevelContextResultRow> infer(const std::vector<LevelContextInputRow>& rows,
                                                    InferenceContext context, double grouping_fdr,
                                                    const ErrorEstimationConfig& error_estimation);
  };
} // namespace Zelvor
