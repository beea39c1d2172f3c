// What the reporter region (m/z 112 to 136) of a run's quantification spectra holds, measured
// against the chosen isobaric kit and every other known kit: whether the kit's reporter ions are
// there at all, channels that stay empty while others are full, strong reporter peaks of other
// kits that the chosen kit has no channel for, and profile spectra.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Zelvor
{
  class IsobaricQuantitationMethod;
  class MSSpectrum;
  struct IsobaricFileState;

  // A reporter m/z seen in the region: its m/z, in how many spectra and with what summed intensity.
  struct ReporterMass
  {
    double mz = 0.0;
    std::size_t spectra = 0;
    double intensity = 0.0;
    std::string channels; // names of the known kit channels at this m/z ("127C/127"), empty for none
  };

  class ReporterRegionSurvey
  {
  public:
    // `tolerance`: m/z distance (Th) within which a peak counts for a channel.
    ReporterRegionSurvey(const IsobaricQuantitationMethod& kit, double tolerance);

    // The quantification spectra of the groups of `file` that were quantified (peaks sorted by m/z).
    static ReporterRegionSurvey ofFile(const IsobaricFileState& file, const IsobaricQuantitationMethod& kit, double tolerance);

    void add(const MSSpectrum& spectrum);

    std::size_t spectra() const { return spectra_; }
    std::size_t profileSpectra() const { return profile_spectra_; }

    // No channel of the kit has a peak in half of the spectra or more.
    bool kitAbsent() const;
    // Channels of the kit whose median intensity is next to nothing while another channel has a
    // peak in most spectra.
    std::vector<std::string> emptyChannels() const;
    // Channel m/z of other kits, off every channel of the chosen kit, with strong peaks in most spectra.
    std::vector<ReporterMass> foreignChannels() const;
    // The largest known kit whose every channel has a peak in most spectra; empty when none has.
    std::string matchingKit() const;
    // The strongest peaks of the reporter region by summed intensity, at most `count`.
    std::vector<ReporterMass> strongestMasses(std::size_t count) const;

  private:
    struct KnownMass
    {
      double mz = 0.0;
      std::string channels;
      std::vector<double> intensities; // per spectrum, 0 without a peak
    };

    double peakNear(const MSSpectrum& spectrum, double mz) const;
    static std::size_t withPeak(const std::vector<double>& intensities);
    static double median(std::vector<double> values);
    double typicalChannelMedian() const;
    std::string knownChannelsAt(double mz) const;

    const IsobaricQuantitationMethod& kit_;
    double tolerance_;
    std::size_t spectra_ = 0;
    std::size_t profile_spectra_ = 0;
    std::vector<std::vector<double>> channel_intensities_; // per kit channel, per spectrum
    std::vector<KnownMass> known_;                        // every channel m/z of every known kit
    std::vector<double> bin_intensity_, bin_weighted_mz_;
    std::vector<std::size_t> bin_spectra_;
  };
} // namespace Zelvor
