// Repeated identifications of one spectrum: several identifications of one (spectrum,
// peptidoform, charge) count the same match more than once.
#pragma once

#include <cstddef>
#include <string>

namespace Zelvor
{
  class ConsensusMap;
  class PeptideIdentificationList;

  class IDConflictResolverAlgorithm
  {
  public:
    struct UnresolvedIdentifications
    {
      std::size_t removed_repeats = 0;         // identifications removed as repeats
      std::size_t orientation_conflicts = 0;   // repeat groups whose orientations disagree (left as they are)
      std::size_t without_reference = 0;      // identifications without spectrum reference (not checked)
      std::size_t differing_spectra = 0;       // spectra whose identifications differ in peptidoform or charge
      std::string example;                     // a removed repeat: "spectrum (peptidoform, charge)"
    };

    // Of the identifications of one (spectrum reference, best hit's peptidoform and charge), keeps
    // the one whose best hit scores best (the first on ties) when all agree on the score
    // orientation; the order of the rest is kept. Identifications without hits are left alone.
    static UnresolvedIdentifications reduceToOnePerSpectrum(PeptideIdentificationList& ids);

    // One identification per consensus feature: the one whose first hit scores best (among those
    // sharing the first identification's orientation; the first on ties) stays, reduced to that
    // hit. With keep_matching, other identifications whose first hit has the same sequence and
    // charge stay too. The others move to the map's unassigned identifications, so nothing is lost.
    // Returns the number of identifications moved.
    static std::size_t resolve(ConsensusMap& map, bool keep_matching);
  };
} // namespace Zelvor
