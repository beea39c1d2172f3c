/*
 * Groups a run's peptide identifications by the spectrum reference they name, then orders each
 * group by its best target hit. Build moves every identification either into its spectrum's group
 * or into the list of those without a reference. The sort step checks that the scores within a
 * group are comparable before ordering them.
 */
#include <zelvor/analysis/quantitation/SpectrumIdentificationGroups.h>

#include <algorithm>
#include <unordered_map>

namespace Zelvor
{
  bool BestTargetHitOrder::operator()(const PeptideIdentification& a, const PeptideIdentification& b) const
  {
    // The target hit is the first non-decoy hit in the identification's own hit order.
    auto target = [](const PeptideIdentification& id) -> const PeptideHit* {
      for (const auto& hit : id.getHits())
        if (!hit.isDecoy()) return &hit;
      return nullptr;
    };
    const PeptideHit* ta = target(a);
    const PeptideHit* tb = target(b);
    // Identifications without a target hit never sort first. Two without targets compare
    // equivalent, so a stable sort keeps their order.
    if (!ta) return false;
    if (!tb) return true;
    // A strict comparison, so equal scores count as equivalent and keep their input order.
    return higher_better ? ta->getScore() > tb->getScore() : ta->getScore() < tb->getScore();
  }

  SpectrumIdentificationGroups SpectrumIdentificationGroups::build(PeptideIdentificationList&& identifications)
  {
    SpectrumIdentificationGroups result;
    std::unordered_map<std::string, std::size_t> group_of;
    group_of.reserve(identifications.size());
    for (auto& id : identifications)
    {
      const std::string reference = id.getSpectrumReference();
      if (reference.empty())
      {
        result.without_reference.push_back(std::move(id));
        continue;
      }
      // A new spectrum gets index groups.size() before its group is appended. Example: references
      // A, B, A give groups [A: 2 ids, B: 1 id].
      auto [it, inserted] = group_of.emplace(reference, result.groups.size());
      if (inserted)
      {
        result.groups.emplace_back();
        result.references.push_back(reference);
      }
      result.groups[it->second].push_back(std::move(id));
    }
    // Drops the moved-from shells so the caller's list is left empty.
    identifications.clear();
    return result;
  }

  bool SpectrumIdentificationGroups::sortByBestTargetHit(PeptideIdentificationList& group)
  {
    const PeptideIdentification* reference = nullptr;
    for (const auto& id : group)
    {
      if (id.getHits().empty()) continue;
      if (!reference)
      {
        reference = &id;
        continue;
      }
      // Identifications without hits are skipped and never block the sort. Any mismatch in score
      // type or orientation returns before anything is moved.
      if (id.getScoreType() != reference->getScoreType() || id.isHigherScoreBetter() != reference->isHigherScoreBetter()) return false;
    }
    // A group with no hits at all has nothing to order, so it counts as sorted.
    if (!reference) return true;
    // The orientation comes from the first identification with hits; the loop above confirmed that
    // all the others agree with it.
    std::stable_sort(group.begin(), group.end(), BestTargetHitOrder{reference->isHigherScoreBetter()});
    return true;
  }

  std::size_t SpectrumIdentificationGroups::sortAllByBestTargetHit()
  {
    std::size_t incomparable = 0;
    for (auto& group : groups)
    {
      // Groups of one identification are neither sorted nor counted.
      if (group.size() > 1 && !sortByBestTargetHit(group)) ++incomparable;
    }
    return incomparable;
  }
} // namespace Zelvor
