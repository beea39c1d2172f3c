// Reads the reporter ion intensities of an isobaric kit from one spectrum and registers the kit's
// channels as columns of a consensus map.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;
  class IsobaricQuantitationMethod;
  class MSExperiment;
  class MSSpectrum;

  // Per channel and spectrum: the m/z deviation (Th) of the peak taken for the channel (NaN when
  // there was none) and the number of peaks inside the channel's tolerance.
  using ChannelRecord = std::pair<double, std::uint32_t>;

  // Quality figures of one channel over the spectra of a file: one m/z deviation per spectrum
  // and the number of spectra with more than one peak in the channel's tolerance.
  struct ChannelQC
  {
    std::vector<double> mz_deltas;
    std::uint32_t signal_not_unique = 0;
  };

  class IsobaricChannelExtractor : public DefaultParamHandler
  {
  public:
    explicit IsobaricChannelExtractor(const IsobaricQuantitationMethod* method);

    // The reporter intensities of spectrum `index` (peaks sorted by m/z): per channel, the most intense peak within
    // 'reporter_mass_shift' of the channel's m/z, 0 when there is none; in a profile spectrum the
    // sum of the points of that peak (from its apex outwards while the signal falls and stays
    // above 0). Fills one record per
    // channel (`records` is resized to the channel count).
    std::vector<double> extractSingleSpec(long index, const MSExperiment& spectra, std::vector<ChannelRecord>& records) const;

    // True when the spectrum's scan windows cover every channel m/z ± shift (or it has none).
    static bool scanWindowCoversChannels(const MSSpectrum& spectrum, const IsobaricQuantitationMethod& method, double shift);

    // Appends one column header per channel (file name, label "<method>_<channel>", meta values
    // channel_id, channel_name, channel_description, center, and the PSI-MS term of the channel's
    // reagent: reagent_accession, reagent_name, reagent_value where the term needs one) and marks
    // the map "labeled_MS2".
    void registerChannelsInOutputMap(ConsensusMap& map, const std::string& filename) const;

    // Writes, per channel, the median m/z deviation, the spectra without a reporter peak and the
    // spectra with more than one peak in the tolerance, to the information stream.
    void printStatsWithMissing(const std::vector<ChannelQC>& stats) const;

  protected:
    void updateMembers_() override;

  private:
    const IsobaricQuantitationMethod* method_;
    double reporter_mass_shift_ = 0.002;
  };
} // namespace Zelvor
