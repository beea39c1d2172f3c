// Measurement of a channel from paired MS1 peaks, relative to an already quantified reference channel.
#pragma once

#include <cstddef>
#include <vector>

namespace Zelvor
{
  // Per isotope one intensity per spectrum of the measured range (0: no peak).
  using IsotopeTraces = std::vector<std::vector<double>>;

  struct ChannelMeasurement
  {
    double value = 0.0;            // 0 absent, NaN not quantifiable
    std::size_t paired_spectra = 0;
    bool pattern_failed = false;
    bool correlation_failed = false;
  };

  struct PairedMeasurement
  {
    double value = 0.0;
    std::size_t paired_spectra = 0;
    std::size_t pattern_spectra = 0;
  };

  // The channel's intensity as reference intensity times its summed paired peaks over the reference's, over
  // spectra first..last; needs at least two spectra with the channel's first two isotopes (one when only one
  // isotope is measured). A spectrum shows the pattern when it is full and paired and the peak one isotope
  // lower stays within `allowance` of the monoisotopic peak.
  PairedMeasurement measurePairedIntensity(const IsotopeTraces& target, const IsotopeTraces& reference, const std::vector<double>& lower_isotope,
                                           std::size_t first, std::size_t last, double reference_intensity, double allowance);

  // Pearson correlation of the summed isotope traces per spectrum; NaN when fewer than three spectra.
  double elutionProfileCorrelation(const IsotopeTraces& target, const IsotopeTraces& reference);
} // namespace Zelvor
