/*
 * Computes a multiplet's RT span as the union of its own RT and the bounding boxes of its channel
 * features' hulls. Null lookups and empty boxes leave the span unchanged, so without features it
 * is (rt, rt).
 */
#include <zelvor/analysis/quantitation/labeled/MultipletRegion.h>

#include <zelvor/kernel/ConsensusFeature.h>
#include <zelvor/kernel/Feature.h>

#include <algorithm>

namespace Zelvor
{
  std::pair<double, double> multipletRegion(const ConsensusFeature& multiplet, const std::function<const Feature*(std::uint64_t)>& feature_of)
  {
    std::pair<double, double> region{multiplet.getRT(), multiplet.getRT()};
    for (const auto& handle : multiplet.getFeatures())
    {
      const Feature* feature = feature_of(handle.getUniqueId());
      if (feature == nullptr) continue;
      for (const auto& hull : feature->getConvexHulls())
      {
        const auto box = hull.getBoundingBox();
        if (box.empty) continue;
        region.first = std::min(region.first, box.min_rt);
        region.second = std::max(region.second, box.max_rt);
      }
    }
    return region;
  }
} // namespace Zelvor
