/*
 * Builds a consensus feature from one element and averages the handles' RT, m/z and intensity.
 */
#include <zelvor/kernel/ConsensusFeature.h>

namespace Zelvor
{
  ConsensusFeature::ConsensusFeature(std::uint64_t map_index, const BaseFeature& element)
  {
    // Copies all of the element's base values, identifications and meta values included, before
    // adding its handle.
    static_cast<BaseFeature&>(*this) = element;
    insert(map_index, element);
  }

  void ConsensusFeature::computeConsensus()
  {
    // With no handles, the current values are kept.
    if (handles_.empty()) return;
    double rt = 0.0, mz = 0.0, intensity = 0.0;
    for (const auto& h : handles_)
    {
      rt += h.getRT();
      mz += h.getMZ();
      intensity += h.getIntensity();
    }
    const double n = double(handles_.size());
    setRT(rt / n);
    setMZ(mz / n);
    setIntensity(intensity / n);
  }
} // namespace Zelvor
