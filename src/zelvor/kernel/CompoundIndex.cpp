/*
 * Looks up a compound's list position by its identifier. The constructor first checks in parallel
 * whether every identifier equals its own position written in decimal. If so, find parses the
 * identifier as a number and confirms it against that entry. Otherwise the constructor builds,
 * once, a hash map from identifier views to the first position holding each, and find consults
 * that map. The map holds views into the list's strings, so the list must stay alive and
 * unchanged.
 */
#include <zelvor/kernel/CompoundIndex.h>

#include <zelvor/base/ParallelFor.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <system_error>

namespace Zelvor
{
  namespace
  {
    // Checks blocks of 4096 compounds in parallel. The flag uses relaxed order because it only
    // ever goes from true to false, and other blocks read it to stop early. An empty list gives
    // zero blocks and so counts as named by position.
    bool namedByPosition(const std::vector<Glimra::LightCompound>& compounds)
    {
      constexpr std::size_t block = 4096;
      std::atomic<bool> all{true};
      parallelFor((compounds.size() + block - 1) / block, [&](std::size_t b) {
        char text[24];
        for (std::size_t i = b * block; i < std::min(compounds.size(), (b + 1) * block) && all.load(std::memory_order_relaxed); ++i)
        {
          // to_chars writes i with no terminator, so the view uses the returned end; 24 characters
          // hold any 64-bit value.
          const auto end = std::to_chars(text, text + sizeof(text), i).ptr;
          if (compounds[i].id != std::string_view(text, static_cast<std::size_t>(end - text)))
            all.store(false, std::memory_order_relaxed);
        }
      });
      return all.load();
    }
  } // namespace

  CompoundIndex::CompoundIndex(const std::vector<Glimra::LightCompound>& compounds)
    : compounds_(compounds), by_position_(namedByPosition(compounds))
  {
    if (by_position_) return;
    first_.reserve(compounds.size());
    // emplace leaves an existing entry alone, so for a repeated identifier the first position
    // wins.
    for (std::size_t i = 0; i < compounds.size(); ++i) first_.emplace(compounds[i].id, i);
  }

  std::size_t CompoundIndex::find(std::string_view id) const
  {
    if (!by_position_)
    {
      const auto it = first_.find(id);
      return it == first_.end() ? NONE : it->second;
    }
    // Every identifier is its own position's decimal: a match reads as that position.
    std::size_t position = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), position);
    // Rejects text that is not a number, trailing characters such as "12a", overflow, and numbers
    // past the end of the list.
    if (error != std::errc() || end != id.data() + id.size() || position >= compounds_.size()) return NONE;
    // Comparing the text rejects forms like "007", which parse to 7 but are not the identifier
    // "7".
    return compounds_[position].id == id ? position : NONE;
  }
} // namespace Zelvor
