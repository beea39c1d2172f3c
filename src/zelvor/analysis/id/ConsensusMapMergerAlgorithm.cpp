/*
 * Folds every identification run of a consensus map into one through IDMergerAlgorithm, then
 * points each peptide identification, assigned or unassigned, at the merged run's identifier.
 */
#include <zelvor/analysis/id/ConsensusMapMergerAlgorithm.h>

#include <zelvor/analysis/id/IDMergerAlgorithm.h>
#include <zelvor/kernel/ConsensusMap.h>

namespace Zelvor
{
  void ConsensusMapMergerAlgorithm::mergeAllIDRuns(ConsensusMap& map) const
  {
    auto& runs = map.getProteinIdentifications();
    if (runs.empty()) return;
    IDMergerAlgorithm merger("merged_" + runs.front().getIdentifier(), false);
    // The map's runs are moved out here, so the map holds no usable runs until
    // setProteinIdentifications at the end puts the merged one back.
    merger.insertRuns(std::move(runs), PeptideIdentificationList());
    std::vector<ProteinIdentification> merged(1);
    PeptideIdentificationList none;
    merger.returnResultsAndClear(merged.front(), none);
    // This reference points into `merged`, so every relabelling uses it before `merged` is moved
    // into the map.
    const std::string& identifier = merged.front().getIdentifier();
    for (auto& feature : map)
      for (auto& id : feature.getPeptideIdentifications()) id.setIdentifier(identifier);
    for (auto& id : map.getUnassignedPeptideIdentifications()) id.setIdentifier(identifier);
    map.setProteinIdentifications(std::move(merged));
  }
} // namespace Zelvor
