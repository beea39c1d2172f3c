/*
 * Implements the protein run: group ordering, hit lookup, singleton groups, the "spectra_data"
 * path list, score sorting and dense ranking, and two passes that read peptide evidences to
 * annotate each protein hit with sequence coverage and modification positions. The ConsensusMap
 * overloads copy the map's identifications into one list and hand it to the list overloads, so
 * both routes share a single computation.
 */
#include <zelvor/base/NanLastOrder.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <algorithm>
#include <map>
#include <set>

namespace Zelvor
{
  bool ProteinIdentification::ProteinGroup::operator<(const ProteinGroup& other) const
  {
    // Groups with higher probability sort first; equal probabilities fall back to lexicographic
    // comparison of the accession lists.
    if (probability != other.probability) return probability > other.probability;
    return accessions < other.accessions;
  }

  std::vector<ProteinHit>::iterator ProteinIdentification::findHit(const std::string& accession)
  {
    // A linear scan that returns the first hit with exactly this accession.
    return std::find_if(hits_.begin(), hits_.end(), [&](const ProteinHit& h) { return h.getAccession() == accession; });
  }

  void ProteinIdentification::fillIndistinguishableGroupsWithSingletons()
  {
    std::set<std::string> grouped;
    // Collects every accession already in a group, so the loop below adds only the hits that
    // belong to no group.
    for (const auto& group : indistinguishable_) grouped.insert(group.accessions.begin(), group.accessions.end());
    for (const auto& hit : hits_)
    {
      // insert reports true only the first time an accession is seen, so repeated hits with one
      // accession yield a single group, whose probability is the first such hit's score.
      if (grouped.insert(hit.getAccession()).second)
      {
        ProteinGroup group;
        group.probability = hit.getScore();
        group.accessions = {hit.getAccession()};
        indistinguishable_.push_back(group);
      }
    }
  }

  void ProteinIdentification::getPrimaryMSRunPath(std::vector<std::string>& paths) const
  {
    // Clearing first leaves the list empty when the meta value is absent.
    paths.clear();
    if (metaValueExists("spectra_data")) paths = getMetaValue("spectra_data").toStringVector();
  }

  void ProteinIdentification::setPrimaryMSRunPath(const std::vector<std::string>& paths)
  {
    if (paths.empty()) removeMetaValue("spectra_data");
    else setMetaValue("spectra_data", DataValue(paths));
  }

  void ProteinIdentification::addPrimaryMSRunPath(const std::vector<std::string>& paths)
  {
    std::vector<std::string> all;
    getPrimaryMSRunPath(all);
    // Appends without removing duplicates; when both lists are empty, setPrimaryMSRunPath removes
    // the meta value.
    all.insert(all.end(), paths.begin(), paths.end());
    setPrimaryMSRunPath(all);
  }

  void ProteinIdentification::sort()
  {
    // Hits without a score (NaN) last.
    const auto better = higher_score_better_ ? NanLastOrder::descending : NanLastOrder::ascending;
    // Stable, so equal scores keep their order, and NaN scores go last.
    std::stable_sort(hits_.begin(), hits_.end(), [better](const auto& a, const auto& b) { return better(a.getScore(), b.getScore()); });
  }

  void ProteinIdentification::assignRanks()
  {
    sort();
    unsigned rank = 0;
    for (std::size_t i = 0; i < hits_.size(); ++i)
    {
      // Dense ranking: with higher scores better, scores 0.9, 0.9, 0.5 get ranks 1, 1, 2.
      if (i == 0 || hits_[i].getScore() != hits_[i - 1].getScore()) ++rank;
      hits_[i].setRank(rank);
    }
  }

  namespace
  {
    template <typename Visit>
    void forEachId(const ConsensusMap& map, bool use_unassigned, Visit visit)
    {
      // Visits the identifications of each feature first, then the unassigned ones if requested.
      for (const auto& feature : map)
        for (const auto& id : feature.getPeptideIdentifications()) visit(id);
      if (use_unassigned)
        for (const auto& id : map.getUnassignedPeptideIdentifications()) visit(id);
    }
  } // namespace

  void ProteinIdentification::computeCoverage(const PeptideIdentificationList& ids)
  {
    std::map<std::string, std::vector<bool>> covered;
    // One flag per residue of each hit's sequence; a repeated accession resets its flags.
    for (const auto& hit : hits_)
      if (!hit.getSequence().empty()) covered[hit.getAccession()].assign(hit.getSequence().size(), false);
    for (const auto& id : ids)
    {
      for (const auto& hit : id.getHits())
      {
        for (const auto& e : hit.getPeptideEvidences())
        {
          auto it = covered.find(e.getProteinAccession());
          // Evidences for proteins without a sequence, or with an unknown bound, are skipped.
          // Identifications contribute whatever their identifier.
          if (it == covered.end() || !e.hasValidLimits()) continue;
          // The start is clamped to 0 and the end stops at the last residue. On a 200-residue
          // protein, evidence 10..29 sets 20 flags.
          for (int p = std::max(0, e.getStart()); p <= e.getEnd() && p < int(it->second.size()); ++p) it->second[p] = true;
        }
      }
    }
    for (auto& hit : hits_)
    {
      auto it = covered.find(hit.getAccession());
      // Hits without a sequence keep their earlier coverage.
      if (it == covered.end() || it->second.empty()) continue;
      const auto n = std::count(it->second.begin(), it->second.end(), true);
      // Continuing the example, 20 of 200 residues gives 100 * 20 / 200 = 10 percent.
      hit.setCoverage(100.0 * double(n) / double(it->second.size()));
    }
  }

  void ProteinIdentification::computeCoverage(const ConsensusMap& map, bool use_unassigned_ids)
  {
    PeptideIdentificationList ids;
    // Copies every collected identification into one list so the list overload does the counting.
    forEachId(map, use_unassigned_ids, [&](const PeptideIdentification& id) { ids.push_back(id); });
    computeCoverage(ids);
  }

  void ProteinIdentification::computeModifications(const PeptideIdentificationList& ids, const std::vector<std::string>& skip_modifications)
  {
    // Modifications are read from the bracket notation of the hit's sequence text: "PEPT(Phospho)IDE".
    std::map<std::string, std::set<std::pair<int, std::string>>> found;
    // Skip names must match the bracket text exactly.
    const std::set<std::string> skip(skip_modifications.begin(), skip_modifications.end());
    for (const auto& id : ids)
    {
      for (const auto& hit : id.getHits())
      {
        const std::string text = hit.getSequence().toString();
        std::vector<std::pair<int, std::string>> mods; // (0-based residue index in the peptide, name)
        // Starts at -1 so the first uppercase letter becomes residue index 0.
        int residue = -1;
        for (std::size_t i = 0; i < text.size(); ++i)
        {
          const char c = text[i];
          // Scans to the matching closing bracket. Depth counts only brackets of the same kind, so
          // nested names such as "(a(b))" stay whole.
          if (c == '(' || c == '[')
          {
            const char close = c == '(' ? ')' : ']';
            int depth = 1;
            std::size_t j = i + 1;
            while (j < text.size() && depth > 0)
            {
              if (text[j] == c) ++depth;
              else if (text[j] == close) --depth;
              ++j;
            }
            const std::string name = text.substr(i + 1, j - i - 2);
            // A modification written before the first residue is counted at residue 0.
            if (!skip.count(name)) mods.emplace_back(std::max(residue, 0), name);
            // j already points past the closing bracket; the minus one offsets the loop's
            // increment.
            i = j - 1;
          }
          else if (c >= 'A' && c <= 'Z') ++residue;
        }
        if (mods.empty()) continue;
        for (const auto& e : hit.getPeptideEvidences())
        {
          if (!e.hasValidLimits()) continue;
          // The set drops repeated (position, name) pairs. In "PEPT(Phospho)IDE" the modification
          // is on residue 3, so with evidence start 10 it lands at protein index 13.
          for (const auto& [offset, name] : mods) found[e.getProteinAccession()].emplace(e.getStart() + offset, name);
        }
      }
    }
    for (auto& hit : hits_)
    {
      auto it = found.find(hit.getAccession());
      if (it == found.end()) continue;
      std::vector<std::string> entries;
      // Positions become 1-based and are ordered by position, then name, so the example gives
      // "14|Phospho".
      for (const auto& [position, name] : it->second) entries.push_back(std::to_string(position + 1) + "|" + name);
      // Overwrites any earlier value; hits with nothing found keep whatever "Modifications" entry
      // they already had.
      hit.setMetaValue("Modifications", DataValue(entries));
    }
  }

  void ProteinIdentification::computeModifications(const ConsensusMap& map, const std::vector<std::string>& skip_modifications,
                                                   bool use_unassigned_ids)
  {
    PeptideIdentificationList ids;
    // Gathers the map's identifications the same way as computeCoverage and passes the skip list
    // on.
    forEachId(map, use_unassigned_ids, [&](const PeptideIdentification& id) { ids.push_back(id); });
    computeModifications(ids, skip_modifications);
  }
} // namespace Zelvor
