// Targeted quantification of the identified peptides that have no multiplet in a run.
#pragma once

#include <zelvor/analysis/quantitation/labeled/TargetedPeptideMeasurer.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Zelvor
{
  class ConsensusMap;
  class FeatureMap;
  class GroupArbiterAlgorithm;

  class TargetedQuantifier
  {
  public:
    TargetedQuantifier(const LabeledQuantSettings& settings, const LabelChannelTable& channels)
      : settings_(settings), channels_(channels), measurer_(settings, channels), peptide_measurer_(settings, channels)
    {
    }

    // Adds a targeted consensus feature per measured elution peak to run_map; its identifications leave the
    // unassigned ones. owner_peptides: the peptide of each reserved-peak owner, where the blacklist records owners.
    void quantify(ConsensusMap& run_map, const ConsensusMap& multiplets, const FeatureMap& features, const GroupArbiterAlgorithm& resolver,
                  const MSExperiment& spectra, const MSExperiment& blacklist,
                  const std::optional<std::map<std::uint64_t, std::string>>& owner_peptides) const;
    // On a linked map: the runs in which a feature is targeted.
    static void annotateTargeted(ConsensusMap& linked);

  private:
    struct Run;

    const LabeledQuantSettings& settings_;
    const LabelChannelTable& channels_;
    ChannelMeasurer measurer_;
    TargetedPeptideMeasurer peptide_measurer_;
  };
} // namespace Zelvor
