// The retention-time, m/z and intensity ranges of a map's features (updated on request).
#pragma once

#include <algorithm>
#include <limits>

namespace Zelvor
{
  // The six extents are kept as min/max pairs that start inverted (max as minimum, lowest as
  // maximum), so the first extendRanges_ call sets both ends of each pair to that point.
  class MapRanges
  {
  public:
    // While nothing has been added the getters return those sentinels, so callers check
    // rangesEmpty first.
    double getMinRT() const { return min_rt_; }
    double getMaxRT() const { return max_rt_; }
    double getMinMZ() const { return min_mz_; }
    double getMaxMZ() const { return max_mz_; }
    double getMinIntensity() const { return min_intensity_; }
    double getMaxIntensity() const { return max_intensity_; }
    // No feature seen since the last reset.
    bool rangesEmpty() const { return min_rt_ > max_rt_; }

  protected:
    // Restores the inverted start state; rangesEmpty holds until a point is added, because min_rt_
    // exceeds max_rt_ only while no RT has been included.
    void resetRanges_()
    {
      min_rt_ = min_mz_ = min_intensity_ = std::numeric_limits<double>::max();
      max_rt_ = max_mz_ = max_intensity_ = std::numeric_limits<double>::lowest();
    }
    // Each call widens all three ranges by one point, e.g. RTs 10 then 5 give [5, 10].
    void extendRanges_(double rt, double mz, double intensity)
    {
      min_rt_ = std::min(min_rt_, rt);
      max_rt_ = std::max(max_rt_, rt);
      min_mz_ = std::min(min_mz_, mz);
      max_mz_ = std::max(max_mz_, mz);
      min_intensity_ = std::min(min_intensity_, intensity);
      max_intensity_ = std::max(max_intensity_, intensity);
    }

  private:
    double min_rt_ = std::numeric_limits<double>::max(), max_rt_ = std::numeric_limits<double>::lowest();
    double min_mz_ = std::numeric_limits<double>::max(), max_mz_ = std::numeric_limits<double>::lowest();
    double min_intensity_ = std::numeric_limits<double>::max(), max_intensity_ = std::numeric_limits<double>::lowest();
  };
} // namespace Zelvor
