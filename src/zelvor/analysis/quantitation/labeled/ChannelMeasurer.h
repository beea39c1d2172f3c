// Measurement of a channel from the MS1 peaks at its expected position, paired with a reference channel.
#pragma once

#include <zelvor/analysis/quantitation/labeled/ChannelMeasurement.h>
#include <zelvor/analysis/quantitation/labeled/LabelChannelTable.h>
#include <zelvor/analysis/quantitation/labeled/LabeledQuantSettings.h>

#include <functional>
#include <optional>
#include <vector>

namespace Zelvor
{
  class GroupArbiterAlgorithm;
  class MSExperiment;
  class MSSpectrum;
  class PeptideHit;

  // Whether a reserved peak (spectrum of the blacklist, peak index) may not be used.
  using ForbiddenPeakTest = std::function<bool(const MSSpectrum&, std::size_t)>;

  class ChannelMeasurer
  {
  public:
    ChannelMeasurer(const LabeledQuantSettings& settings, const LabelChannelTable& channels) : settings_(settings), channels_(channels) {}

    // Whether this m/z lies on isotope M+0..M+n of another channel (twice the m/z tolerance).
    bool isotopeOfOtherChannel(double mz, int charge, const std::vector<double>& channel_mzs, std::size_t own_index) const;
    // The intensity of the peak nearest this m/z within twice the tolerance; 0 without one.
    double lowerIsotopeIntensity(const MSSpectrum& spectrum, double mz) const;
    // Per channel of the hit's peptide, how large the peak one isotope below its monoisotopic peak may be
    // relative to it: 0.3, plus the expected share of molecules one 2H short for deuterium labels.
    std::vector<double> lowerIsotopeAllowances(const GroupArbiterAlgorithm& resolver, const PeptideHit& hit) const;
    // The channel at target_mz over [rt_start, rt_end] of the spectra of this CV, relative to the reference.
    ChannelMeasurement measureChannel(const MSExperiment& spectra, const MSExperiment& blacklist, const ForbiddenPeakTest& forbidden,
                                      const std::optional<double>& cv, double rt_start, double rt_end, double target_mz, int charge,
                                      const std::vector<double>& channel_mzs, std::size_t isotopes, double reference_mz, double reference_intensity,
                                      double allowance, bool check_correlation) const;

    const LabeledQuantSettings& settings() const { return settings_; }
    const LabelChannelTable& channels() const { return channels_; }

  private:
    const LabeledQuantSettings& settings_;
    const LabelChannelTable& channels_;
  };
} // namespace Zelvor
