// How a library's precursor ion mobility rises with m/z, per precursor charge: a robust slope
// fitted over the library's target peptides that have a mobility. It moves a mobility along that
// trend when a precursor's m/z moves, as for a decoy whose m/z differs from its target's.
#pragma once

#include <zelvor/kernel/LightTargetedExperiment.h>

#include <map>

namespace Zelvor
{
  class MobilityTrend
  {
  public:
    // Fewer target precursors of a charge than this give that charge no slope.
    static constexpr std::size_t kMinPrecursors = 20;

    MobilityTrend() = default;
    explicit MobilityTrend(const Glimra::LightTargetedExperiment& library);

    // The slope (mobility per Th) of a charge; 0 where none was fitted.
    double slope(int charge) const;

    // `mobility` of a precursor of `charge` at `from_mz` moved along the trend to `to_mz`; a
    // negative mobility (none) stays as it is.
    double moved(int charge, double mobility, double from_mz, double to_mz) const;

  private:
    std::map<int, double> slopes_;
  };
} // namespace Zelvor
