// Positions in a list by the hash of an entry's key: open addressing over (hash, position + 1),
// without a node per entry. The list holds the keys; a caller's `same(position)` compares one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace Zelvor
{
  class PositionsByHash
  {
  public:
    static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

    void reserve(std::size_t entries)
    {
      if (entries * 2 > slots_.size()) rehash(entries * 2);
    }

    void prefetch(std::size_t hash) const
    {
      if (mask_ != 0) __builtin_prefetch(slots_.data() + (hash & mask_));
    }

    // The position of an entry with the key, or NONE after noting `position` for it.
    template <typename Same>
    std::size_t findOrAdd(std::size_t hash, std::size_t position, Same&& same)
    {
      if ((used_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(1024, slots_.size() * 2));
      std::size_t i = hash & mask_;
      for (; slots_[i].second != 0; i = (i + 1) & mask_)
      {
        if (slots_[i].first == hash && same(slots_[i].second - 1)) return slots_[i].second - 1;
      }
      slots_[i] = {hash, position + 1};
      ++used_;
      return NONE;
    }

    // The position of an entry with the key, or NONE. Safe to call from several threads at once.
    template <typename Same>
    std::size_t find(std::size_t hash, Same&& same) const
    {
      if (slots_.empty()) return NONE;
      for (std::size_t i = hash & mask_; slots_[i].second != 0; i = (i + 1) & mask_)
      {
        if (slots_[i].first == hash && same(slots_[i].second - 1)) return slots_[i].second - 1;
      }
      return NONE;
    }

  private:
    void rehash(std::size_t at_least)
    {
      std::size_t size = 1024;
      while (size < at_least) size *= 2;
      std::vector<std::pair<std::size_t, std::size_t>> slots(size, {0, 0});
      for (const auto& slot : slots_)
      {
        if (slot.second == 0) continue;
        std::size_t i = slot.first & (size - 1);
        while (slots[i].second != 0) i = (i + 1) & (size - 1);
        slots[i] = slot;
      }
      slots_ = std::move(slots);
      mask_ = size - 1;
    }

    std::vector<std::pair<std::size_t, std::size_t>> slots_;
    std::size_t mask_ = 0; // slots - 1; 0 before the first
    std::size_t used_ = 0;
  };
} // namespace Zelvor
