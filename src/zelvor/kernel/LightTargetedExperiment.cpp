/*
 * Looks up compounds and proteins by id through id-to-position maps that are built lazily. The
 * maps are mutable so const lookups can fill them. clear empties the lists together with the maps.
 */
#include <zelvor/kernel/LightTargetedExperiment.h>

#include <zelvor/base/Exception.h>

namespace Glimra
{
  namespace
  {
    template <typename T>
    const T& findById(const std::vector<T>& items, std::map<std::string, std::size_t>& index, const std::string& ref)
    {
      // The index is rebuilt whenever it no longer matches the list (items added or changed).
      auto it = index.find(ref);
      // A cached position is used only if it is in range and the item there still has that id;
      // otherwise the whole map is rebuilt. emplace keeps the first position for a duplicate id. A
      // missing ref rebuilds the map before throwing, so each miss costs a full pass.
      if (it == index.end() || it->second >= items.size() || items[it->second].id != ref)
      {
        index.clear();
        for (std::size_t i = 0; i < items.size(); ++i) index.emplace(items[i].id, i);
        it = index.find(ref);
        if (it == index.end())
        {
          throw Zelvor::Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, ref);
        }
      }
      return items[it->second];
    }
  } // namespace

  const LightCompound& LightTargetedExperiment::getCompoundByRef(const std::string& ref) const
  {
    return findById(compounds, compound_index_, ref);
  }

  const LightProtein& LightTargetedExperiment::getProteinByRef(const std::string& ref) const
  {
    return findById(proteins, protein_index_, ref);
  }

  void LightTargetedExperiment::clear()
  {
    transitions.clear();
    compounds.clear();
    proteins.clear();
    compound_index_.clear();
    // The maps are emptied with the lists so no stale position survives.
    protein_index_.clear();
  }
} // namespace Glimra
