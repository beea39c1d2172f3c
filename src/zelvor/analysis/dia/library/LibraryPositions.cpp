/*
 * Helpers over library tables: identifiers gives views of the compounds' ids for name indexes, and
 * gatherTransitions picks transitions by position and uses up the source list.
 */
#include <zelvor/analysis/dia/library/LibraryPositions.h>

#include <functional>
#include <iterator>

namespace Zelvor::LibraryPositions
{
  std::vector<std::string_view> identifiers(const std::vector<Glimra::LightCompound>& compounds)
  {
    std::vector<std::string_view> ids(compounds.size());
    for (std::size_t i = 0; i < compounds.size(); ++i) ids[i] = compounds[i].id;
    return ids;
  }

  std::vector<Glimra::LightTransition> gatherTransitions(std::vector<Glimra::LightTransition>& from,
                                                         const std::vector<std::size_t>& taken)
  {
    // When taken strictly increases, each taken[j] is at least j, so moving forward in place never
    // overwrites an element still needed.
    if (std::adjacent_find(taken.begin(), taken.end(), std::greater_equal<>()) == taken.end())
    {
      for (std::size_t j = 0; j < taken.size(); ++j)
        if (taken[j] != j) from[j] = std::move(from[taken[j]]);
      from.erase(from.begin() + static_cast<std::ptrdiff_t>(taken.size()), from.end());
      return std::move(from);
    }
    // Otherwise a new vector is built in taken's order.
    std::vector<Glimra::LightTransition> out;
    out.reserve(taken.size());
    for (const std::size_t i : taken) out.push_back(std::move(from[i]));
    return out;
  }
} // namespace Zelvor::LibraryPositions
