/*
 * Recomputes the map's ranges from feature positions and hull points, clears the features with or
 * without their metadata, and compares maps through the shared base.
 */
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/PrimaryMSRunPath.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>
#include <unordered_set>

namespace Zelvor
{
  void FeatureMap::updateRanges()
  {
    resetRanges_();
    for (const auto& feature : *this)
    {
      extendRanges_(feature.getRT(), feature.getMZ(), feature.getIntensity());
      // Hull points hold only RT and m/z, so they are counted with their feature's intensity.
      for (const auto& hull : feature.getConvexHulls())
        for (const auto& [rt, mz] : hull.getHullPoints()) extendRanges_(rt, mz, feature.getIntensity());
    }
  }

  void FeatureMap::clear(bool clear_meta_data)
  {
    clearBase_(clear_meta_data);
    if (clear_meta_data) loaded_file_path_.clear();
  }

  bool FeatureMap::operator==(const FeatureMap& o) const
  {
    // The loaded file path plays no part in equality.
    return equalBase_(o);
  }
} // namespace Zelvor
