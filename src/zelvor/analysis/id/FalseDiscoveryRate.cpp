/*
 * Estimates target-decoy q-values. Decoys are recognised by a target_decoy meta value or by known
 * accession affixes, and qValues turns (score, is decoy) pairs into monotone decoys/targets
 * ratios. The apply functions collect such pairs from PSMs, peptide sequences or protein hits and
 * write the results back as scores of type "q-value". The PSM level estimates from each
 * identification's best hit and maps the other hits through a score table. The peptide level runs
 * the PSM level first and then raises hits to their peptide's q-value, and picked protein FDR
 * keeps only the better of each target and decoy pair.
 */
#include <zelvor/analysis/id/FalseDiscoveryRate.h>

#include <zelvor/base/LogStream.h>
#include <zelvor/base/NanLastOrder.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    // Matching is case-sensitive against exactly these spellings; detectDecoyAffix tries the
    // prefixes before the suffixes, so on a tie in counts a prefix wins.
    const char* const DECOY_PREFIXES[] = {"DECOY_", "decoy_", "REV_", "rev_", "XXX_", "xxx_", "##", "reverse_", "shuffled_"};
    const char* const DECOY_SUFFIXES[] = {"_DECOY", "_decoy", "_REV", "_rev", "_reversed", "_shuffled"};

    // A text shorter than the affix compares unequal here, so no length check is needed.
    bool startsWith(const std::string& text, const std::string& affix) { return text.compare(0, affix.size(), affix) == 0; }
    bool endsWith(const std::string& text, const std::string& affix)
    {
      // The size check comes first because text.size() - affix.size() would wrap around for a
      // short text.
      return text.size() >= affix.size() && text.compare(text.size() - affix.size(), affix.size(), affix) == 0;
    }

    // Score -> q-value look-up for hits that were not part of the estimate.
    struct QValueTable
    {
      std::vector<std::pair<double, double>> score_q; // sorted best first
      bool higher_better = true;

      // Example, higher better, entries (0.9, 0.0), (0.5, 0.1), (0.2, 0.3): at(0.6) stops at 0.5
      // and gives 0.1, at(0.95) gives 0.0, and at(0.1) runs past the end and gives 0.3.
      double at(double score) const
      {
        // A NaN score or an empty table gets 1.0, the least confident q-value.
        if (std::isnan(score) || score_q.empty()) return 1.0;
        // q-values rise along the best-first order: the answer is that of the first entry that
        // is not better than the score (the last entry's when the score is worse than all).
        const auto it = std::partition_point(score_q.begin(), score_q.end(), [&](const auto& e) {
          return higher_better ? e.first > score : e.first < score;
        });
        return it == score_q.end() ? score_q.back().second : it->second;
      }
    };

    void setQValue(PeptideHit& hit, const std::string& old_type, double q)
    {
      // An existing meta value under the old type is not overwritten, and an empty old type stores
      // nothing.
      if (!old_type.empty() && !hit.metaValueExists(old_type)) hit.setMetaValue(old_type, hit.getScore());
      hit.setScore(q);
    }

    // The pointers address the map's own containers; they stay valid because the callers here
    // neither add nor remove identifications.
    std::vector<PeptideIdentification*> identifications(ConsensusMap& map, bool include_unassigned)
    {
      std::vector<PeptideIdentification*> ids;
      for (auto& feature : map)
        for (auto& id : feature.getPeptideIdentifications()) ids.push_back(&id);
      if (include_unassigned)
        for (auto& id : map.getUnassignedPeptideIdentifications()) ids.push_back(&id);
      return ids;
    }

    bool countsOk(const std::vector<std::pair<double, bool>>& scored, const std::string& level)
    {
      const auto decoys = std::count_if(scored.begin(), scored.end(), [](const auto& s) { return s.second; });
      // An empty set counts as having no decoy, so it is refused with the "no decoy" warning.
      if (decoys == 0 || decoys == static_cast<long>(scored.size()))
      {
        getThreadLocalLogWarn() << "Warning: no " << (decoys == 0 ? "decoy" : "target") << " " << level
                                << " found, so no " << level
                                << " FDR can be estimated. The scores are left unchanged (they are not q-values) and no "
                                << level << " FDR filter applies." << std::endl;
        return false;
      }
      return true;
    }
  } // namespace

  FalseDiscoveryRate::FalseDiscoveryRate() : DefaultParamHandler("FalseDiscoveryRate")
  {
    defaultsToParam_();
  }

  // Example, higher better, (10, T), (9, D), (8, T), (8, T), (7, D): the per-threshold ratios are
  // 0, 1, 1/3, 1/3, 2/3, and the backward minimum gives q-values 0, 1/3, 1/3, 1/3, 2/3.
  std::vector<double> FalseDiscoveryRate::qValues(const std::vector<std::pair<double, bool>>& scored, bool higher_better)
  {
    std::vector<std::size_t> order(scored.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const double sa = scored[a].first, sb = scored[b].first;
      return higher_better ? NanLastOrder::descending(sa, sb) : NanLastOrder::ascending(sa, sb);
    });
    std::vector<double> fdr(order.size(), 1.0);
    std::size_t targets = 0, decoys = 0;
    for (std::size_t i = 0; i < order.size();)
    {
      // Ties share one threshold.
      std::size_t j = i;
      while (j < order.size() && (scored[order[j]].first == scored[order[i]].first)) ++j;
      // NaN never equals itself, so the scan above does not advance on a NaN; this step makes each
      // NaN its own group.
      if (j == i) j = i + 1;
      for (std::size_t k = i; k < j; ++k) (scored[order[k]].second ? decoys : targets) += 1;
      const double value = targets > 0 ? std::min(1.0, double(decoys) / double(targets)) : 1.0;
      // NaN scores are sorted last, so counting them affects no earlier threshold, and they
      // themselves always get 1.0.
      for (std::size_t k = i; k < j; ++k) fdr[k] = std::isnan(scored[order[k]].first) ? 1.0 : value;
      i = j;
    }
    // Monotone: the minimum over all more permissive thresholds.
    for (std::size_t i = order.size(); i-- > 1;) fdr[i - 1] = std::min(fdr[i - 1], fdr[i]);
    std::vector<double> q(scored.size(), 1.0);
    // fdr is in sorted order; this scatters it back to the input order.
    for (std::size_t i = 0; i < order.size(); ++i) q[order[i]] = fdr[i];
    return q;
  }

  bool FalseDiscoveryRate::isDecoyAccession(const std::string& accession)
  {
    for (const char* p : DECOY_PREFIXES)
      if (startsWith(accession, p)) return true;
    for (const char* s : DECOY_SUFFIXES)
      if (endsWith(accession, s)) return true;
    return false;
  }

  bool FalseDiscoveryRate::isDecoy(const PeptideHit& hit)
  {
    // The meta value overrides the accessions, and any value other than "decoy" means a target.
    if (hit.metaValueExists("target_decoy")) return hit.getMetaValue("target_decoy").toString() == "decoy";
    const auto& evidences = hit.getPeptideEvidences();
    if (evidences.empty()) return false;
    // A hit that maps to both target and decoy proteins counts as a target, as does a hit with no
    // evidence at all.
    return std::all_of(evidences.begin(), evidences.end(),
                       [](const PeptideEvidence& e) { return isDecoyAccession(e.getProteinAccession()); });
  }

  bool FalseDiscoveryRate::isDecoy(const ProteinHit& hit)
  {
    if (hit.metaValueExists("target_decoy")) return hit.getMetaValue("target_decoy").toString() == "decoy";
    return isDecoyAccession(hit.getAccession());
  }

  std::pair<std::string, bool> FalseDiscoveryRate::detectDecoyAffix(const std::vector<std::string>& accessions)
  {
    std::pair<std::string, bool> best;
    std::size_t best_count = 0;
    for (const char* p : DECOY_PREFIXES)
    {
      const auto n = static_cast<std::size_t>(std::count_if(accessions.begin(), accessions.end(), [&](const auto& a) { return startsWith(a, p); }));
      // A later affix must count strictly more to replace an earlier one, and a zero count leaves
      // the default empty pair. Example: "DECOY_P1", "P1" and "rev_P2" give one match each, so
      // "DECOY_" is kept.
      if (n > best_count) best = {p, true}, best_count = n;
    }
    for (const char* s : DECOY_SUFFIXES)
    {
      const auto n = static_cast<std::size_t>(std::count_if(accessions.begin(), accessions.end(), [&](const auto& a) { return endsWith(a, s); }));
      if (n > best_count) best = {s, false}, best_count = n;
    }
    return best;
  }

  bool FalseDiscoveryRate::applyBasic(ConsensusMap& map, bool include_unassigned)
  {
    std::vector<PeptideIdentification*> ids = identifications(map, include_unassigned);
    std::vector<std::pair<double, bool>> scored;
    bool higher_better = true;
    bool orientation_known = false;
    for (auto* id : ids)
    {
      if (id->getHits().empty()) continue;
      // The orientation is taken from the first identification with hits; a later mismatch returns
      // false before any score is replaced.
      if (!orientation_known) higher_better = id->isHigherScoreBetter(), orientation_known = true;
      else if (id->isHigherScoreBetter() != higher_better)
      {
        getThreadLocalLogWarn() << "Warning: the PSMs disagree on whether a higher score is better, so no PSM FDR can be "
                                   "estimated. The scores are left unchanged."
                                << std::endl;
        return false;
      }
      id->sort();
      // One pair per non-empty identification, in the order of ids; the second loop replays this
      // order through `next`.
      scored.emplace_back(id->getHits().front().getScore(), isDecoy(id->getHits().front()));
    }
    if (!countsOk(scored, "PSM")) return false;
    const std::vector<double> q = qValues(scored, higher_better);
    QValueTable table;
    table.higher_better = higher_better;
    for (std::size_t i = 0; i < scored.size(); ++i) table.score_q.emplace_back(scored[i].first, q[i]);
    // Because qValues is monotone, the q-values are non-decreasing along this best-first order,
    // which is what QValueTable::at relies on.
    std::sort(table.score_q.begin(), table.score_q.end(), [&](const auto& a, const auto& b) {
      return higher_better ? NanLastOrder::descending(a.first, b.first) : NanLastOrder::ascending(a.first, b.first);
    });
    std::size_t next = 0;
    for (auto* id : ids)
    {
      if (id->getHits().empty()) continue;
      const std::string old_type = id->getScoreType();
      auto& hits = id->getHits();
      for (std::size_t h = 0; h < hits.size(); ++h)
      {
        // The best hit gets its exact q-value; every other hit gets the q-value of the first
        // estimated score that is not better than its own.
        const double value = h == 0 ? q[next] : table.at(hits[h].getScore());
        setQValue(hits[h], old_type, value);
      }
      ++next;
      id->setScoreType("q-value");
      id->setHigherScoreBetter(false);
      // The scores have changed meaning, so type, orientation and hit order are updated together.
      id->sort();
    }
    return true;
  }

  // The best original score of each sequence is taken before applyBasic replaces the scores with
  // q-values.
  bool FalseDiscoveryRate::applyBasicPeptideLevel(ConsensusMap& map, bool include_unassigned)
  {
    // Best original score per peptide sequence, before PSM q-values replace them.
    std::vector<PeptideIdentification*> ids = identifications(map, include_unassigned);
    std::map<std::string, std::pair<double, bool>> best_by_peptide;
    bool higher_better = true;
    for (auto* id : ids)
    {
      if (id->getHits().empty()) continue;
      higher_better = id->isHigherScoreBetter();
      id->sort();
      const PeptideHit& hit = id->getHits().front();
      const std::string key = hit.getSequence().toString();
      auto it = best_by_peptide.find(key);
      const bool better = it == best_by_peptide.end() ||
                          (higher_better ? hit.getScore() > it->second.first : hit.getScore() < it->second.first);
      // Only a strictly better score replaces an entry, so on equal scores the decoy status of the
      // first-seen identification is kept.
      if (better) best_by_peptide[key] = {hit.getScore(), isDecoy(hit)};
    }
    // A failed PSM level returns false, but a failed peptide level below returns true and leaves
    // the PSM q-values in place.
    if (!applyBasic(map, include_unassigned)) return false;
    std::vector<std::pair<double, bool>> scored;
    std::vector<std::string> keys;
    for (const auto& [key, value] : best_by_peptide)
    {
      keys.push_back(key);
      scored.push_back(value);
    }
    if (!countsOk(scored, "peptide")) return true;
    const std::vector<double> q = qValues(scored, higher_better);
    std::unordered_map<std::string, double> q_of_peptide;
    for (std::size_t i = 0; i < keys.size(); ++i) q_of_peptide[keys[i]] = q[i];
    for (auto* id : ids)
    {
      for (auto& hit : id->getHits())
      {
        const auto it = q_of_peptide.find(hit.getSequence().toString());
        // Taking the larger value means a PSM never looks more confident than its peptide.
        // Example: a PSM q-value of 0.01 with a peptide q-value of 0.05 becomes 0.05.
        if (it != q_of_peptide.end()) hit.setScore(std::max(hit.getScore(), it->second));
      }
      // The scores may have changed, so the hits are sorted again.
      id->sort();
    }
    return true;
  }

  namespace
  {
    // The hits' q-values become their scores (the old score kept as a meta value named by the old
    // score type); with `groups_too` each group takes the best q-value of its members.
    void storeProteinQValues(ProteinIdentification& run, const std::vector<double>& q, bool groups_too)
    {
      auto& hits = run.getHits();
      const std::string old_type = run.getScoreType();
      std::unordered_map<std::string, double> q_of;
      for (std::size_t i = 0; i < hits.size(); ++i)
      {
        if (!old_type.empty() && !hits[i].metaValueExists(old_type)) hits[i].setMetaValue(old_type, hits[i].getScore());
        hits[i].setScore(q[i]);
        // q is indexed like the hits; for a duplicate accession the last hit's q-value is the one
        // groups see.
        q_of[hits[i].getAccession()] = q[i];
      }
      run.setScoreType("q-value");
      run.setHigherScoreBetter(false);
      if (!groups_too) return;
      for (auto* groups : {&run.getIndistinguishableProteins(), &run.getProteinGroups()})
      {
        for (auto& group : *groups)
        {
          // Members without a hit are ignored, and a group whose members all lack one gets 1.0;
          // the probability field then holds a q-value, not a probability.
          double best = 1.0;
          for (const auto& a : group.accessions)
            if (q_of.count(a)) best = std::min(best, q_of[a]);
          group.probability = best;
        }
      }
    }
  } // namespace

  bool FalseDiscoveryRate::applyBasic(ProteinIdentification& run, bool groups_too)
  {
    auto& hits = run.getHits();
    std::vector<std::pair<double, bool>> scored;
    for (const auto& hit : hits) scored.emplace_back(hit.getScore(), isDecoy(hit));
    if (!countsOk(scored, "protein")) return false;
    // Every hit counts, in the run's own orientation, with no pairing of targets and decoys.
    const std::vector<double> q = qValues(scored, run.isHigherScoreBetter());
    storeProteinQValues(run, q, groups_too);
    return true;
  }

  bool FalseDiscoveryRate::applyPickedProteinFDR(ProteinIdentification& run, std::string decoy_string, bool prefix, bool groups_too)
  {
    auto& hits = run.getHits();
    if (decoy_string.empty())
    {
      std::vector<std::string> accessions;
      for (const auto& hit : hits) accessions.push_back(hit.getAccession());
      // A detection with no match leaves both the string and the flag at their defaults.
      std::tie(decoy_string, prefix) = detectDecoyAffix(accessions);
      if (decoy_string.empty())
      {
        getThreadLocalLogWarn() << "Warning: no decoy affix found among the protein accessions, so no picked protein FDR "
                                   "can be estimated. The scores are left unchanged."
                                << std::endl;
        return false;
      }
      getThreadLocalLogInfo() << "Picked protein FDR: decoy " << (prefix ? "prefix" : "suffix") << " '" << decoy_string
                              << "' detected." << std::endl;
    }
    const bool higher_better = run.isHigherScoreBetter();
    // Pair key: the target accession.
    std::map<std::string, std::vector<std::size_t>> pairs;
    std::vector<bool> decoy(hits.size(), false);
    for (std::size_t i = 0; i < hits.size(); ++i)
    {
      const std::string& accession = hits[i].getAccession();
      std::string key = accession;
      // Stripping the affix gives a decoy the key of its target, so "DECOY_P1" and "P1" share the
      // key "P1"; only the affix kind given by `prefix` is checked, and a non-matching accession
      // is a target under its own key.
      if (prefix && startsWith(accession, decoy_string)) key = accession.substr(decoy_string.size()), decoy[i] = true;
      else if (!prefix && endsWith(accession, decoy_string)) key = accession.substr(0, accession.size() - decoy_string.size()), decoy[i] = true;
      pairs[key].push_back(i);
    }
    std::vector<std::size_t> picked;
    for (const auto& [key, members] : pairs)
    {
      std::size_t best = members.front();
      for (std::size_t m : members)
      {
        const double s = hits[m].getScore(), b = hits[best].getScore();
        // A NaN best is replaced by the next member, so a non-NaN score wins whenever the pair has
        // one; among equal scores the earliest member stays.
        if (std::isnan(b) || (!std::isnan(s) && (higher_better ? s > b : s < b))) best = m;
      }
      // The picked hits follow the sorted key order of the map, not the hit order; q_of_hit maps
      // them back below.
      picked.push_back(best);
    }
    std::vector<std::pair<double, bool>> scored;
    // Decoy status here comes from the affix alone, so a target_decoy meta value plays no part in
    // picked FDR.
    for (std::size_t i : picked) scored.emplace_back(hits[i].getScore(), decoy[i]);
    if (!countsOk(scored, "protein")) return false;
    const std::vector<double> q = qValues(scored, higher_better);
    // Every hit that lost its pair keeps q-value 1.
    std::vector<double> q_of_hit(hits.size(), 1.0);
    for (std::size_t k = 0; k < picked.size(); ++k) q_of_hit[picked[k]] = q[k];
    storeProteinQValues(run, q_of_hit, groups_too);
    return true;
  }
} // namespace Zelvor
