// Protein inference by aggregation: a protein's score is the aggregate of the best scores of the
// peptides that support it; proteins with identical peptide sets form indistinguishable groups.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>

namespace Zelvor
{
  class ConsensusMap;
  class ProteinIdentification;

  class BasicProteinInferenceAlgorithm : public DefaultParamHandler
  {
  public:
    BasicProteinInferenceAlgorithm();

    // Scores the run's protein hits from the peptide identifications of the map (features, and
    // unassigned ones with include_unassigned). Protein hits with fewer than
    // 'min_peptides_per_protein' peptides are removed; a protein referenced by a peptide but
    // missing from the run is added. With 'greedy_group_resolution', every shared peptide keeps
    // only the evidences of its best-scoring group.
    void run(ConsensusMap& map, ProteinIdentification& run, bool include_unassigned) const;
  };
} // namespace Zelvor
