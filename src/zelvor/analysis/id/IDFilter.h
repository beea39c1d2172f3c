// Filters of identifications: each function is one self-contained filter.
#pragma once

#include <zelvor/kernel/ProteinIdentification.h>

#include <vector>

namespace Zelvor
{
  class ConsensusMap;
  class PeptideIdentificationList;

  class IDFilter
  {
  public:
    // Keeps the hits whose score equals the threshold or is better (by each identification's
    // orientation); hits with a NaN score are removed. Identifications keep their place.
    static void filterHitsByScore(PeptideIdentificationList& ids, double threshold);

    // Every identification keeps only its best-scoring hits (by its own score orientation); with
    // `strict` an identification whose best score is shared by several hits keeps none.
    static void keepBestPeptideHits(PeptideIdentificationList& ids, bool strict = false);

    // Removes peptide evidences that name a protein missing from every identification run of the
    // map; with remove_peptides_without_reference, hits left without evidence are removed too.
    static void removeDanglingProteinReferences(ConsensusMap& map, bool remove_peptides_without_reference);
    // The same for identifications against the protein hits of their runs.
    static void removeDanglingProteinReferences(const std::vector<ProteinIdentification>& runs, PeptideIdentificationList& ids,
                                                bool remove_peptides_without_reference);

    // Removes protein hits that no peptide hit of the map's features (and, with
    // include_unassigned, of its unassigned identifications) refers to.
    static void removeUnreferencedProteins(ConsensusMap& map, bool include_unassigned);

    // Removes accessions without protein hit from the groups and drops groups left empty.
    // Returns true when no group had to change.
    static bool updateProteinGroups(std::vector<ProteinIdentification::ProteinGroup>& groups, const std::vector<ProteinHit>& hits);

    // Keeps the hits whose peptide belongs to exactly one protein: annotated "protein_references"
    // "unique" (by peptide indexing), or, without that annotation, with evidences of one accession.
    static void keepUniquePeptidesPerProtein(PeptideIdentificationList& ids);
  };
} // namespace Zelvor
