/*
 * Derives the protein accession set and the decoy flag from a peptide hit's evidences and its
 * "target_decoy" meta value.
 */
#include <zelvor/kernel/PeptideHit.h>

namespace Zelvor
{
  std::set<std::string> PeptideHit::extractProteinAccessionsSet() const
  {
    std::set<std::string> accessions;
    // The std::set drops repeated accessions and returns them in sorted order.
    for (const auto& e : evidences_) accessions.insert(e.getProteinAccession());
    return accessions;
  }

  bool PeptideHit::isDecoy() const
  {
    // Checks existence first, so a hit without the meta value is not a decoy. Only the exact text
    // "decoy" counts, so "target+decoy" gives false.
    return metaValueExists("target_decoy") && getMetaValue("target_decoy").toString() == "decoy";
  }
} // namespace Zelvor
