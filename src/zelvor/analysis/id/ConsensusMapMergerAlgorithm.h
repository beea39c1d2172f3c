// Merges the identification runs of a consensus map (one per input file) into one run.
#pragma once

namespace Zelvor
{
  class ConsensusMap;

  class ConsensusMapMergerAlgorithm
  {
  public:
    // The map's identification runs become one (protein hits united by accession, the search settings and
    // score type of the first run, the spectra files of all runs); every peptide identification of the
    // features and every unassigned one is given the merged run's identifier. A map without runs is left
    // as it is.
    void mergeAllIDRuns(ConsensusMap& map) const;
  };
} // namespace Zelvor
