// Identifications of the other runs of a fraction as guides of a run's measurement (match between runs).
//
// An identification that linking later transfers to a run's multiplet has to find that multiplet measured as
// an identified one is: moved to the monoisotopic position the peptide names, its lighter channels' isotopes
// taken out by the peptide's formula, a channel shared with another peptide split. Otherwise a byte copy of a
// run, without identifications, would give other ratios than the run. The guides of a run are the other runs'
// identifications of peptides the run does not identify, their retention times moved by the median offset
// between the runs over the peptides both identify. They guide the measurement only: they are never mapped as
// identifications of the run.
#pragma once

#include <zelvor/analysis/quantitation/labeled/LabelChannelTable.h>
#include <zelvor/analysis/quantitation/labeled/LabeledQuantSettings.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;
  class FeatureMap;

  class TransferGuides
  {
  public:
    // Loads the identification files of a fraction's runs (best target hit of each identification).
    void collect(const std::vector<std::string>& id_files, const LabelChannelTable& channels);
    void clear() { by_file_.clear(); }

    // The guides of the run of `id_file` whose own identifications are `own` (empty when nothing was collected).
    PeptideIdentificationList forRun(const std::string& id_file, const PeptideIdentificationList& own, const LabelChannelTable& channels) const;

    // Every multiplet without identification takes the guides that fit it (its charge, a retention time within
    // its region widened by the mapping's tolerance, a channel of the labelled peptide at each of its handles),
    // marked as guides. Returns the number of multiplets guided.
    static std::size_t attach(ConsensusMap& multiplets, const FeatureMap& channel_features, const PeptideIdentificationList& guides,
                              const LabelChannelTable& channels, const LabeledQuantSettings& settings);
    // Removes the guides that attach put on the multiplets.
    static void detach(ConsensusMap& multiplets);

  private:
    std::map<std::string, PeptideIdentificationList> by_file_;
  };
} // namespace Zelvor
