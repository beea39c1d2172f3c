// Target-decoy false discovery rates: scores of PSMs, peptides and proteins are replaced by
// q-values (score type "q-value", lower is better; the former score is kept as a meta value named
// after its score type). A set without decoys cannot be controlled: it is left unchanged with a
// warning, so that its raw scores are never mistaken for q-values.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>

#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;
  class PeptideHit;
  class ProteinHit;
  class ProteinIdentification;

  class FalseDiscoveryRate : public DefaultParamHandler
  {
  public:
    FalseDiscoveryRate();

    // PSM level: q-values from the best hit of every identification of the map's features (and
    // the unassigned ones with include_unassigned); every hit gets the q-value of its score.
    // Returns false when the set has no decoy or no target (nothing changed then).
    bool applyBasic(ConsensusMap& map, bool include_unassigned);
    // As applyBasic, then each hit's q-value becomes the larger of its own and its peptide's
    // (q-values over the best PSM of every peptide sequence).
    bool applyBasicPeptideLevel(ConsensusMap& map, bool include_unassigned);
    // Protein level over the run's hits; with groups_too the groups get the best q-value of
    // their members as probability.
    bool applyBasic(ProteinIdentification& run, bool groups_too);
    // Picked protein FDR: of each target and its decoy (accession with the decoy affix) only the
    // better-scoring one counts; the other gets q-value 1. An empty decoy string is detected.
    bool applyPickedProteinFDR(ProteinIdentification& run, std::string decoy_string, bool prefix, bool groups_too);

    // q-values of (score, is decoy) pairs, in input order: at each score the smallest
    // decoys/targets ratio of all thresholds at least as permissive.
    static std::vector<double> qValues(const std::vector<std::pair<double, bool>>& scored, bool higher_better);

    // A decoy: meta value target_decoy "decoy", else every protein accession carries a decoy affix.
    static bool isDecoy(const PeptideHit& hit);
    static bool isDecoy(const ProteinHit& hit);
    static bool isDecoyAccession(const std::string& accession);
    // The most frequent known decoy affix among the accessions, as (text, is prefix); empty text
    // when none is found.
    static std::pair<std::string, bool> detectDecoyAffix(const std::vector<std::string>& accessions);
  };
} // namespace Zelvor
