// The proteins of an identification run and the peptides that support them, gathered from the
// best hit of every peptide identification; shared by the protein inference algorithms.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;
  class PeptideHit;
  class PeptideIdentification;

  struct ProteinPeptideGraph
  {
    struct Peptide
    {
      std::string key;
      double best_score = 0.0;
      bool has_score = false;
      std::set<std::string> proteins;
      std::vector<PeptideHit*> hits; // the hits that support the peptide
    };

    std::vector<Peptide> peptides;
    std::map<std::string, std::vector<std::size_t>> peptides_of_protein; // accession -> peptide indices
    bool higher_better = true;

    // The best `top_hits` hits (0: all) of every identification with hits (features, and unassigned
    // ones on request). The peptide key is the modified sequence, with "/charge" when charges count
    // separately, or the unmodified sequence when modifications do not.
    static ProteinPeptideGraph build(ConsensusMap& map, bool include_unassigned, bool charge_variants, bool modification_variants,
                                     std::size_t top_hits = 1);

    // Groups of proteins with identical peptide sets (accessions sorted, groups ordered by their
    // first accession).
    std::vector<std::vector<std::string>> indistinguishableGroups() const;
  };
} // namespace Zelvor
