/*
 * Removes repeated identifications of a spectrum. Each referenced identification with hits is
 * grouped by spectrum reference, its best hit's peptidoform and that hit's charge. Each group of
 * two or more keeps its best-scoring member, and the survivors move into a new list in their old
 * order. Spectra whose best hits name different peptidoforms are only counted as chimeric.
 */
#include <zelvor/analysis/id/RepeatedIdentifications.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace Zelvor::RepeatedIdentifications
{
  namespace
  {
    // The best hit by the identification's orientation; nullptr without hits.
    const PeptideHit* bestHit(const PeptideIdentification& identification)
    {
      const PeptideHit* best = nullptr;
      for (const auto& hit : identification.getHits())
      {
        // A NaN best gives way to the next hit; a NaN hit never replaces a scored one, since its
        // comparisons are false; ties keep the earlier hit.
        if (best == nullptr || std::isnan(best->getScore()) ||
            (identification.isHigherScoreBetter() ? hit.getScore() > best->getScore() : hit.getScore() < best->getScore()))
        {
          best = &hit;
        }
      }
      return best;
    }
  } // namespace

  UnresolvedIdentifications reduceToOnePerSpectrum(PeptideIdentificationList& identifications)
  {
    UnresolvedIdentifications result;
    using Key = std::tuple<std::string, std::string, int>;
    std::map<Key, std::vector<std::size_t>> groups;
    std::map<std::string, std::set<std::string>> peptidoforms_of_spectrum;
    for (std::size_t i = 0; i < identifications.size(); ++i)
    {
      const std::string reference = identifications[i].getSpectrumReference();
      // Unreferenced identifications are counted and always kept.
      if (reference.empty())
      {
        ++result.unreferenced;
        continue;
      }
      const PeptideHit* hit = bestHit(identifications[i]);
      if (hit == nullptr) continue;
      const std::string peptidoform = hit->getSequence().toString();
      groups[{reference, peptidoform, hit->getCharge()}].push_back(i);
      peptidoforms_of_spectrum[reference].insert(peptidoform);
    }
    for (const auto& [reference, peptidoforms] : peptidoforms_of_spectrum)
    {
      // Charge plays no part here: PEPK/2 and PEPK/3 in one spectrum are one peptidoform.
      if (peptidoforms.size() > 1) ++result.chimeric;
    }

    std::vector<bool> drop(identifications.size(), false);
    // Groups in order of their first identification, so that the example is the first repeat in the file.
    std::vector<const std::pair<const Key, std::vector<std::size_t>>*> ordered;
    for (const auto& group : groups)
    {
      if (group.second.size() > 1) ordered.push_back(&group);
    }
    // Member lists grow in index order, so front() is each group's earliest identification.
    std::sort(ordered.begin(), ordered.end(), [](auto a, auto b) { return a->second.front() < b->second.front(); });
    for (const auto* group : ordered)
    {
      const auto& members = group->second;
      const bool orientation = identifications[members.front()].isHigherScoreBetter();
      bool agree = true;
      for (std::size_t m : members) agree = agree && identifications[m].isHigherScoreBetter() == orientation;
      // Opposite orientations cannot be compared, so the whole group stays and supplies no
      // example.
      if (!agree)
      {
        ++result.undecided;
        continue;
      }
      std::size_t keep = members.front();
      for (std::size_t m : members)
      {
        // bestHit cannot be null, as only identifications with hits were grouped. E.g.
        // higher-better scores 10, 12, 12 keep the second, because ties do not replace; a NaN kept
        // score gives way to any number, and keep compared with itself is never better.
        const double score = bestHit(identifications[m])->getScore();
        const double kept_score = bestHit(identifications[keep])->getScore();
        const bool better = std::isnan(kept_score) ? !std::isnan(score) : (orientation ? score > kept_score : score < kept_score);
        if (better) keep = m;
      }
      for (std::size_t m : members)
      {
        if (m != keep) drop[m] = true;
      }
      result.removed += members.size() - 1;
      if (result.example.empty())
      {
        const auto& [reference, peptidoform, charge] = group->first;
        result.example = peptidoform + "/" + std::to_string(charge) + " in spectrum '" + reference + "'";
      }
    }
    // The list is rebuilt only when something was dropped; survivors are moved, not copied.
    if (result.removed > 0)
    {
      PeptideIdentificationList kept;
      kept.reserve(identifications.size() - result.removed);
      for (std::size_t i = 0; i < identifications.size(); ++i)
      {
        if (!drop[i]) kept.push_back(std::move(identifications[i]));
      }
      identifications = std::move(kept);
    }
    return result;
  }
} // namespace Zelvor::RepeatedIdentifications
