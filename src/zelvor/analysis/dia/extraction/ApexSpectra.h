// The spectrum a peak group's spectrum scores read: the `add_up_spectra` spectra nearest to the
// apex RT combined into one, either pooled (every peak kept, sorted by m/z) or resampled onto an
// m/z grid of the given spacing (each peak shared between its two grid points). With an
// ion-mobility window, only the peaks within it (widened by im_extra_drift on either side).
#pragma once

#include <zelvor/analysis/dia/scoring/SpectrumScores.h>
#include <zelvor/kernel/ISpectrumAccess.h>

#include <limits>
#include <utility>
#include <vector>

namespace Zelvor
{
  class ApexSpectra
  {
  public:
    struct MobilityWindow
    {
      double centre = -1.0;      // negative: no window
      double half_width = 0.0;
    };

    // Indices of the `count` spectra nearest to `rt`, in RT order (fewer when the map holds fewer).
    static std::vector<std::size_t> nearest(Glimra::ISpectrumAccess& access, double rt, std::size_t count);

    // Only the peaks within [mz_low, mz_high] are kept (the ions looked up and their isotopes).
    static CombinedSpectrum combine(Glimra::ISpectrumAccess& access, double rt, const SpectrumScoreSettings& settings,
                                    const MobilityWindow& mobility, double mz_low = 0.0,
                                    double mz_high = std::numeric_limits<double>::infinity());
    // The same into `out`, whose arrays keep their capacity from one call to the next.
    static void combine(Glimra::ISpectrumAccess& access, double rt, const SpectrumScoreSettings& settings,
                        const MobilityWindow& mobility, double mz_low, double mz_high, CombinedSpectrum& out);
    // The same with the peaks of several m/z ranges kept (ascending, not overlapping).
    using MzRanges = std::vector<std::pair<double, double>>;
    static void combine(Glimra::ISpectrumAccess& access, double rt, const SpectrumScoreSettings& settings,
                        const MobilityWindow& mobility, const MzRanges& ranges, CombinedSpectrum& out);
  };
} // namespace Zelvor
