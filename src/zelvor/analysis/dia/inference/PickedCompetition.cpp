/*
 * Runs target-decoy competition over entries that may name a partner entry and returns p-values,
 * q-values and PEPs indexed like the input. `estimate` drops each entry that loses to its partner,
 * falls back to all entries when too few decoys survive, and passes the kept scores to
 * ErrorEstimation. When the competition is used, it replaces the q-values with counted ones,
 * optionally corrected to a positive FDR. `estimateUnderBothNulls` runs `estimate` with and
 * without the pairs and keeps the larger value of each statistic, and `estimateWherePaired`
 * chooses between that and plain estimation.
 */
#include <zelvor/analysis/dia/inference/PickedCompetition.h>

#include <zelvor/base/NanLastOrder.h>

#include <algorithm>
#include <cmath>

namespace Zelvor::PickedCompetition
{
  namespace
  {

    // Every entry goes in and partners are ignored, so statistic i belongs to entry i; targets and
    // decoys are split only to form the null.
    ErrorStatistics plainEstimate(const std::vector<Entry>& entries, const ErrorEstimationConfig& config)
    {
      std::vector<double> scores, targets, decoys;
      for (const Entry& e : entries)
      {
        scores.push_back(e.score);
        (e.decoy ? decoys : targets).push_back(e.score);
      }
      return ErrorEstimation::estimate(scores, targets, decoys, config);
    }

    // Positive FDR of counted q-values: each divided by the chance that anything is rejected at its
    // p-value among the m targets, 1 - (1 - p)^m, then made monotone in the score again.
    void positiveFdr(std::vector<double>& qvalues, const std::vector<double>& scores, const std::vector<double>& pvalues,
                     const std::vector<char>& is_decoy)
    {
      // m counts the targets among the survivors passed in, not among all entries.
      const double m = static_cast<double>(std::count(is_decoy.begin(), is_decoy.end(), 0));
      std::vector<std::size_t> order(scores.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      // The sort is stable, so equal scores keep their survivor order; NaN scores sort last, so
      // the loop below visits them first.
      std::stable_sort(order.begin(), order.end(),
                       [&scores](std::size_t a, std::size_t b) { return NanLastOrder::descending(scores[a], scores[b]); });
      double running = 1.0;
      // Visiting the scores from worst to best with a running minimum means a q-value never rises
      // as the score improves.
      for (auto it = order.rbegin(); it != order.rend(); ++it)
      {
        // E.g. with m = 100 and p = 0.01, rejected ≈ 1 - 0.366 = 0.634, so a counted q of 0.02
        // becomes about 0.032.
        const double rejected = 1 - std::pow(1 - pvalues[*it], m);
        const double value = rejected > 0 ? std::min(1.0, qvalues[*it] / rejected) : 1.0;
        running = std::min(running, value);
        qvalues[*it] = running;
      }
    }

    bool survives(const std::vector<Entry>& entries, std::size_t i)
    {
      const Entry& e = entries[i];
      if (!e.partner) return true;
      const double other = entries[*e.partner].score;
      // A target needs a strictly higher score than its partner, so at 3.0 against 3.0 only the
      // decoy survives.
      return e.decoy ? e.score >= other : e.score > other;
    }
  } // namespace

  ErrorStatistics estimate(const std::vector<Entry>& entries, const ErrorEstimationConfig& config,
                           std::size_t min_surviving_decoys)
  {
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (survives(entries, i)) kept.push_back(i);
    const auto surviving_decoys =
      std::count_if(kept.begin(), kept.end(), [&](std::size_t i) { return entries[i].decoy; });
    // Even with min_surviving_decoys 0, at least one decoy must survive; otherwise kept is
    // refilled below.
    const bool picked = surviving_decoys > 0 && static_cast<std::size_t>(surviving_decoys) >= min_surviving_decoys;
    if (!picked)
    {
      // In the fallback every entry is kept, so no entry stays at the 1.0 defaults.
      kept.resize(entries.size());
      for (std::size_t i = 0; i < entries.size(); ++i) kept[i] = i;
    }

    std::vector<Entry> survivors;
    std::vector<double> scores;
    std::vector<char> is_decoy;
    for (std::size_t i : kept)
    {
      survivors.push_back(entries[i]);
      scores.push_back(entries[i].score);
      is_decoy.push_back(entries[i].decoy ? 1 : 0);
    }
    // s is indexed by position in kept, and each position is mapped back to its entry through
    // kept[k] below.
    const ErrorStatistics s = plainEstimate(survivors, config);
    // Few decoys of a small null cannot floor q-values that are counted.
    std::vector<double> q = picked ? ErrorEstimation::countedQvalues(scores, is_decoy) : s.qvalue;
    // The correction applies only to counted q-values, never to the fallback estimate.
    if (picked && config.pfdr) positiveFdr(q, scores, s.pvalue, is_decoy);

    ErrorStatistics result;
    result.pi0 = s.pi0;
    result.pvalue.assign(entries.size(), 1.0);
    result.qvalue.assign(entries.size(), 1.0);
    result.pep.assign(entries.size(), 1.0);
    for (std::size_t k = 0; k < kept.size(); ++k)
    {
      result.pvalue[kept[k]] = s.pvalue[k];
      result.qvalue[kept[k]] = q[k];
      result.pep[kept[k]] = s.pep[k];
    }
    return result;
  }

  ErrorStatistics estimateWherePaired(const std::vector<Entry>& entries, const ErrorEstimationConfig& config,
                                      std::size_t min_surviving_decoys)
  {
    // A single known pair is enough to switch to the two-null estimate.
    const bool paired = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.partner.has_value(); });
    return paired ? estimateUnderBothNulls(entries, config, min_surviving_decoys) : plainEstimate(entries, config);
  }

  ErrorStatistics estimateUnderBothNulls(const std::vector<Entry>& entries, const ErrorEstimationConfig& config,
                                         std::size_t min_surviving_decoys)
  {
    ErrorStatistics result = estimate(entries, config, min_surviving_decoys);
    std::vector<Entry> unpaired = entries;
    // Without partners every entry survives, so this second run counts each target against all
    // decoys.
    for (Entry& e : unpaired) e.partner.reset();
    const ErrorStatistics pooled = estimate(unpaired, config, min_surviving_decoys);
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
      // E.g. a target that wins its pair with q 0.01 but has q 0.03 under the pooled null reports
      // 0.03.
      result.pvalue[i] = std::max(result.pvalue[i], pooled.pvalue[i]);
      result.qvalue[i] = std::max(result.qvalue[i], pooled.qvalue[i]);
      result.pep[i] = std::max(result.pep[i], pooled.pep[i]);
    }
    // pi0 also takes the larger of the two estimates.
    result.pi0 = std::max(result.pi0, pooled.pi0);
    return result;
  }
} // namespace Zelvor::PickedCompetition
