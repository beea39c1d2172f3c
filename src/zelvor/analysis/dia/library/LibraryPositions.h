// Positions in a library's tables: names to positions, the compound of each transition, a
// compound's transitions, and blocks of work over them on all cores.
#pragma once

#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/PositionsByHash.h>
#include <zelvor/kernel/LightTargetedExperiment.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvor::LibraryPositions
{
  // No position: a name not in an index, the compound of a transition whose reference names none
  // or that a grouping leaves out.
  constexpr std::size_t NO_POSITION = std::numeric_limits<std::size_t>::max();

  // Runs body(from, to) over blocks of [0, count) on all cores.
  template <typename Body>
  void inBlocks(std::size_t count, Body&& body)
  {
    constexpr std::size_t block = 4096;
    parallelFor((count + block - 1) / block, [&](std::size_t b) { body(b * block, std::min(count, (b + 1) * block)); });
  }

  // Positions of names; a repeated name stands for its first position. The index views the names.
  class NameIndex
  {
  public:
    explicit NameIndex(std::vector<std::string_view> names) : names_(std::move(names))
    {
      positions_.reserve(names_.size());
      for (std::size_t i = 0; i < names_.size(); ++i)
      {
        positions_.findOrAdd(std::hash<std::string_view>()(names_[i]), i,
                             [&](std::size_t p) { return names_[p] == names_[i]; });
      }
    }

    // The first position of the name, or NO_POSITION.
    std::size_t find(std::string_view name) const
    {
      const std::size_t p =
        positions_.find(std::hash<std::string_view>()(name), [&](std::size_t q) { return names_[q] == name; });
      return p == PositionsByHash::NONE ? NO_POSITION : p;
    }

  private:
    std::vector<std::string_view> names_;
    PositionsByHash positions_;
  };

  std::vector<std::string_view> identifiers(const std::vector<Glimra::LightCompound>& compounds);

  // The compounds' positions by identifier; a repeated identifier stands for its first compound.
  // The index views the compounds' identifiers.
  class CompoundPositions
  {
  public:
    explicit CompoundPositions(const std::vector<Glimra::LightCompound>& compounds)
      : position_(identifiers(compounds)), first_(compounds.size())
    {
      inBlocks(compounds.size(), [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) first_[i] = position_.find(compounds[i].id);
      });
    }

    // The first compound with compound i's identifier.
    std::size_t first(std::size_t i) const { return first_[i]; }
    const std::vector<std::size_t>& first() const { return first_; }

    // The compound each transition refers to (NO_POSITION for none), found on all cores.
    std::vector<std::size_t> ofTransitions(const std::vector<Glimra::LightTransition>& transitions) const
    {
      std::vector<std::size_t> owner(transitions.size());
      inBlocks(transitions.size(), [&](std::size_t from, std::size_t to) {
        const std::string* last = nullptr; // a compound's transitions mostly follow each other
        std::size_t last_owner = NO_POSITION;
        for (std::size_t i = from; i < to; ++i)
        {
          const std::string& ref = transitions[i].peptide_ref;
          if (!last || *last != ref)
          {
            last_owner = position_.find(ref);
            last = &ref;
          }
          owner[i] = last_owner;
        }
      });
      return owner;
    }

  private:
    NameIndex position_;
    std::vector<std::size_t> first_;
  };

  // Transition positions grouped by their compound (none for NO_POSITION), each group in list order.
  class TransitionGroups
  {
  public:
    TransitionGroups(const std::vector<std::size_t>& owner, std::size_t compounds) : offset_(compounds + 1, 0)
    {
      for (const std::size_t p : owner)
        if (p != NO_POSITION) ++offset_[p + 1];
      for (std::size_t p = 0; p < compounds; ++p)
      {
        if (offset_[p + 1] > 0) non_empty_.push_back(p);
        offset_[p + 1] += offset_[p];
      }
      members_.resize(offset_.back());
      std::vector<std::size_t> next(offset_.begin(), offset_.end() - 1);
      for (std::size_t i = 0; i < owner.size(); ++i)
        if (owner[i] != NO_POSITION) members_[next[owner[i]]++] = i;
    }

    std::span<const std::size_t> of(std::size_t p) const
    {
      return {members_.data() + offset_[p], offset_[p + 1] - offset_[p]};
    }
    std::span<std::size_t> of(std::size_t p) { return {members_.data() + offset_[p], offset_[p + 1] - offset_[p]}; }
    // The compounds with transitions, in order.
    const std::vector<std::size_t>& nonEmpty() const { return non_empty_; }

  private:
    std::vector<std::size_t> offset_, members_, non_empty_;
  };

  // The transitions at `taken` (positions of `from`, in the order wanted); `from` is used up. In
  // place where `taken` increases.
  std::vector<Glimra::LightTransition> gatherTransitions(std::vector<Glimra::LightTransition>& from,
                                                         const std::vector<std::size_t>& taken);
} // namespace Zelvor::LibraryPositions
