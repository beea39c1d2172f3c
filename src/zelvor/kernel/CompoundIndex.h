// The position of a compound in a list by its identifier, as a map from each identifier to its
// first compound would give it. A list whose identifiers are its positions in decimal ("0", "1",
// ... as a normalized library has them) is looked up by reading the number, without the map:
// building the map is a long serial step for a list of hundreds of thousands of compounds.
#pragma once

#include <zelvor/kernel/LightTargetedExperiment.h>

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Zelvor
{
  class CompoundIndex
  {
  public:
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    // The list must outlive the index and keep its identifiers.
    explicit CompoundIndex(const std::vector<Glimra::LightCompound>& compounds);

    // The position of the first compound named `id`; NONE when no compound is. Safe to call from
    // several threads at once.
    std::size_t find(std::string_view id) const;

  private:
    const std::vector<Glimra::LightCompound>& compounds_;
    bool by_position_ = false;
    std::unordered_map<std::string_view, std::size_t> first_;
  };
} // namespace Zelvor
