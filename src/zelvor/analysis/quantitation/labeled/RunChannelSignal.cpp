/*
 * Decides whether each channel of a run map holds any signal of its own, and removes all values of
 * a channel. handleOf picks a channel's value. isotopeShare estimates, from the averagine pattern,
 * how much the lighter channels' isotopes put on that value's position. emptyChannels compares
 * each value with OWN_SIGNAL_FACTOR times that share and reports the channels that never exceed
 * it. clear works independently of the others.
 */
#include <zelvor/analysis/quantitation/labeled/RunChannelSignal.h>

#include <zelvor/chemistry/AveragineTable.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <cmath>
#include <optional>

namespace Zelvor
{
  namespace
  {
    // Largest distance (Da) of a mass difference from a whole number of isotope spacings that still puts an
    // isotope on the channel's peaks.
    constexpr double ISOTOPE_OVERLAP_DA = 0.025;

    // Only a handle with intensity above 0 counts. A zero value is treated as absent, so it
    // neither receives nor contributes an isotope share.
    std::optional<FeatureHandle> handleOf(const ConsensusFeature& multiplet, std::size_t channel)
    {
      for (const auto& handle : multiplet.getFeatures())
      {
        if (handle.getMapIndex() == channel && handle.getIntensity() > 0.0) return handle;
      }
      return std::nullopt;
    }

    // What the isotopes of the channels below `channel` put on its position.
    double isotopeShare(const ConsensusFeature& multiplet, const FeatureHandle& own, std::size_t channel)
    {
      const int charge = std::abs(multiplet.getCharge());
      // Without a charge no mass difference can be formed, so nothing overlaps.
      if (charge == 0) return 0.0;
      double expected = 0.0;
      for (std::size_t lighter = 0; lighter < channel; ++lighter)
      {
        const auto handle = handleOf(multiplet, lighter);
        if (!handle) continue;
        const double difference = (own.getMZ() - handle->getMZ()) * charge;
        // Worked example: own m/z 503.0 and lighter m/z 500.0 at charge 2 give a difference of 6.0
        // Da, which rounds to isotope 6. The offset |6.0 − 6 × 1.00335| ≈ 0.020 is within
        // ISOTOPE_OVERLAP_DA, so the lighter channel's M+6 counts.
        const long isotope = std::lround(difference / Constants::C13C12_MASSDIFF_U);
        if (isotope < 1 || std::fabs(difference - double(isotope) * Constants::C13C12_MASSDIFF_U) > ISOTOPE_OVERLAP_DA) continue;
        // The pattern asks for isotope + 1 entries, so back() is the isotope landing on this
        // channel. The ratio back/front scales the lighter channel's monoisotopic intensity to it.
        const std::vector<double> pattern = AveragineTable::shared().isotopes(handle->getMZ() * charge, static_cast<std::size_t>(isotope) + 1);
        if (pattern.front() > 0.0) expected += handle->getIntensity() * pattern.back() / pattern.front();
      }
      return expected;
    }
  } // namespace

  std::vector<std::size_t> RunChannelSignal::emptyChannels(const ConsensusMap& run_map, std::size_t channel_count)
  {
    std::vector<std::size_t> empty;
    // Channel 0 has no lighter channels, so it is never reported as empty.
    for (std::size_t channel = 1; channel < channel_count; ++channel)
    {
      std::size_t values = 0, own = 0;
      for (const auto& multiplet : run_map)
      {
        const auto handle = handleOf(multiplet, channel);
        if (!handle) continue;
        ++values;
        if (handle->getIntensity() > OWN_SIGNAL_FACTOR * isotopeShare(multiplet, *handle, channel)) ++own;
      }
      // A channel with no value in any multiplet is not reported; it must appear somewhere and be
      // explained by isotopes everywhere.
      if (values > 0 && own == 0) empty.push_back(channel);
    }
    return empty;
  }

  std::size_t RunChannelSignal::clear(ConsensusMap& run_map, std::size_t channel)
  {
    std::size_t cleared = 0;
    for (auto& multiplet : run_map)
    {
      ConsensusFeature::HandleSetType kept;
      for (const auto& handle : multiplet.getFeatures())
      {
        // Every handle of the channel is dropped, including zero-intensity ones, but only positive
        // ones are counted.
        if (handle.getMapIndex() != channel) kept.insert(handle);
        else if (handle.getIntensity() > 0.0) ++cleared;
      }
      multiplet.setFeatures(kept);
    }
    return cleared;
  }
} // namespace Zelvor
