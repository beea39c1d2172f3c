/*
 * Copies the feature's unique id, position, intensity, charge and width into the handle at
 * construction; later changes to the feature do not reach it.
 */
#include <zelvor/kernel/BaseFeature.h>
#include <zelvor/kernel/FeatureHandle.h>

namespace Zelvor
{
  FeatureHandle::FeatureHandle(std::uint64_t map_index, const BaseFeature& feature)
    : map_index_(map_index), unique_id_(feature.getUniqueId()), rt_(feature.getRT()), mz_(feature.getMZ()),
      intensity_(feature.getIntensity()), charge_(feature.getCharge()), width_(feature.getWidth())
  {
  }
} // namespace Zelvor
