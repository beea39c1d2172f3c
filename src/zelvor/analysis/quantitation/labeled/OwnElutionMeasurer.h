// Channels of labels that shift the retention time (deuterium) measured over their own elution peaks.
//
// The detection sums every channel of a multiplet over the spectra in which the whole pattern was found.
// When a channel elutes earlier than the others (deuterated labels elute a little before their lighter
// partners), its share in those spectra depends on where in the peak they lie: a multiplet found on the tail
// of the elution gets a ratio far from the true one. Here every detected channel is summed over its own
// elution peak instead: the spectra of the multiplet's region and, beyond it, the neighbouring spectra that
// still hold its monoisotopic peak (one spectrum missing is bridged), up to the typical elution width
// ('rt_typical') on either side.
#pragma once

#include <zelvor/analysis/quantitation/labeled/LabelChannelTable.h>
#include <zelvor/analysis/quantitation/labeled/LabeledQuantSettings.h>

#include <cstddef>

namespace Zelvor
{
  class ConsensusMap;
  class FeatureMap;
  class MSExperiment;

  class OwnElutionMeasurer
  {
  public:
    OwnElutionMeasurer(const LabeledQuantSettings& settings, const LabelChannelTable& channels) : settings_(settings), channels_(channels) {}

    // Whether the channels differ in their number of deuterium atoms (and so in retention time).
    bool channelsShiftRetentionTime() const;

    // Every detected channel (handle and channel feature, matched by unique id; the feature's first hull spans
    // the multiplet's elution region) gets the intensity summed over its own elution in the centroided spectra
    // of its compensation voltage, less the isotopes of lighter channels that lie on its peaks: in every
    // multiplet where the channels shift the retention time, otherwise in the multiplets where isotopes of a
    // lighter channel lie within the m/z tolerance of a heavier channel's peaks, whatever the label. The
    // isotopes taken out follow the formula of the multiplet's identified peptide where an identification
    // fits its channels (and a channel with a lighter isotope on its peaks is read at the formula's m/z, not
    // where its detection lies), an estimate from the lightest channel's isotopes otherwise. Returns the
    // number of channels measured.
    std::size_t measure(ConsensusMap& multiplets, FeatureMap& channel_features, const MSExperiment& centroided) const;

  private:
    const LabeledQuantSettings& settings_;
    const LabelChannelTable& channels_;
  };
} // namespace Zelvor
