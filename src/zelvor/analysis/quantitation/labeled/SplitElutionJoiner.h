// One multiplet per elution: the detection can report one elution of a peptide as two multiplets of the same
// channels (its hits interrupted for a few spectra, or a tail found apart from the apex). Two multiplets of the same
// charge and CV whose channels sit on the same peaks (each of one's channels within twice the m/z tolerance of one
// of the other's, whichever channel the detections took them for) are one elution when their regions overlap or the
// signal of their shared channels' monoisotopic peaks (or of their M+1, for an apex whose monoisotopic peaks are
// missing) connects them without a valley below half the smaller of the two peaks (one spectrum may miss). The
// smaller one (fewer channels, then less intensity) joins the larger: the larger's region spans both, and with the
// same channels its intensities add up. Partial multiplets whose channels do not nest ([light, middle] and [light,
// heavy]) are one elution too when their shared channels sit on the same peaks of the same channel and connect as
// above: the larger takes in the channels it lacks. Otherwise each elution would be measured, and counted, twice.
#pragma once

#include <zelvor/analysis/quantitation/labeled/LabeledQuantSettings.h>

#include <cstddef>
#include <cstdint>
#include <map>

namespace Zelvor
{
  class ConsensusMap;
  class FeatureMap;
  class MSExperiment;

  class SplitElutionJoiner
  {
  public:
    explicit SplitElutionJoiner(const LabeledQuantSettings& settings) : settings_(settings) {}

    // multiplets and their channel features (one per handle, by unique id, hulls spanning the elution region)
    // as the flanking merge leaves them; spectra: the centroided MS1 spectra. Removes the joined multiplets and
    // their features; owner_mapping receives the handle ids of joined channels -> the ids they joined.
    // Returns the number of multiplets joined into another.
    std::size_t join(ConsensusMap& multiplets, FeatureMap& channel_features, const MSExperiment& spectra,
                     std::map<std::uint64_t, std::uint64_t>& owner_mapping) const;

  private:
    const LabeledQuantSettings& settings_;
  };
} // namespace Zelvor
