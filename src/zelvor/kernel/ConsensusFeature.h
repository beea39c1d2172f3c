// A feature linked across runs or channels: the handles of its elements and the consensus values.
#pragma once

#include <zelvor/kernel/BaseFeature.h>
#include <zelvor/kernel/FeatureHandle.h>

#include <set>

namespace Zelvor
{
  class ConsensusFeature : public BaseFeature
  {
  public:
    using HandleSetType = std::set<FeatureHandle, FeatureHandle::IndexLess>;

    ConsensusFeature() = default;
    // A consensus feature of one element: takes the element's values.
    ConsensusFeature(std::uint64_t map_index, const BaseFeature& element);

    const HandleSetType& getFeatures() const { return handles_; }
    void setFeatures(const HandleSetType& handles) { handles_ = handles; }
    // Inserts a handle; a handle with the same (map index, unique id) replaces nothing and returns false.
    bool insert(const FeatureHandle& handle) { return handles_.insert(handle).second; }
    bool insert(std::uint64_t map_index, const BaseFeature& element) { return insert(FeatureHandle(map_index, element)); }
    void clearHandles() { handles_.clear(); }
    std::size_t size() const { return handles_.size(); }
    bool empty() const { return handles_.empty(); }

    // Consensus position and intensity from the handles: mean RT and m/z, mean intensity.
    void computeConsensus();

    bool operator==(const ConsensusFeature& other) const = default;

  private:
    HandleSetType handles_;
  };
} // namespace Zelvor
