/*
 * Prunes identification results against score thresholds. Protein hits are filtered in place per
 * run, using that run's score orientation. Peptide identifications scored by q-value go to
 * IDFilter::filterHitsByScore, while identifications with other score types are left as they are
 * and counted.
 */
#include <zelvor/analysis/quantitation/ScoreThresholdFilter.h>

#include <zelvor/analysis/id/IDFilter.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace Zelvor
{
  namespace
  {
    const std::string Q_VALUE = "q-value";
  }

  void ScoreThresholdFilter::keepProteinHitsReaching(std::vector<ProteinIdentification>& runs, double threshold)
  {
    for (auto& run : runs)
    {
      // The orientation is read per run, so one threshold means "at least" in one run and "at
      // most" in another. For example, with threshold 0.9 and higher better, 0.95 and 0.9 stay and
      // 0.8 goes.
      const bool higher = run.isHigherScoreBetter();
      auto& hits = run.getHits();
      hits.erase(std::remove_if(hits.begin(), hits.end(),
                                [&](const ProteinHit& hit) {
                                  const double s = hit.getScore();
                                  // Every comparison with NaN is false, so a NaN score never
                                  // reaches the threshold and is removed.
                                  if (std::isnan(s)) return true;
                                  return !(s == threshold || (higher ? s > threshold : s < threshold));
                                }),
                 hits.end());
    }
  }

  std::size_t ScoreThresholdFilter::keepPsmQValuesWithin(PeptideIdentificationList& ids, double threshold)
  {
    std::size_t skipped = 0;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
      // Only the exact score type "q-value" counts; identifications without hits are neither
      // filtered nor counted.
      if (ids[i].getScoreType() == Q_VALUE) positions.push_back(i);
      else if (!ids[i].getHits().empty()) ++skipped;
    }
    // When every identification (or none, on an empty list) is a q-value one, a single batch call
    // suffices.
    if (positions.size() == ids.size())
    {
      IDFilter::filterHitsByScore(ids, threshold);
      return skipped;
    }
    for (std::size_t i : positions)
    {
      // Each q-value identification is wrapped in a one-element list so the filter never sees the
      // others, then moved back to its own index, which keeps the list order.
      PeptideIdentificationList one;
      one.push_back(std::move(ids[i]));
      IDFilter::filterHitsByScore(one, threshold);
      ids[i] = std::move(one.front());
    }
    return skipped;
  }
} // namespace Zelvor
