// One peptide per quantified spectrum: a consensus feature whose identifications differ in
// peptidoform or charge keeps those that agree with its first identification with hits.
#pragma once

#include <cstddef>

namespace Zelvor
{
  class ConsensusMap;

  class SpectrumCreditResolver
  {
  public:
    // Moves every identification that disagrees with its feature's reference (sequence and charge
    // of the first hit of the first identification with hits) to the unassigned identifications,
    // in order. Returns the number of features that lost an identification with hits.
    static std::size_t creditConflictingSpectra(ConsensusMap& map);
  };
} // namespace Zelvor
