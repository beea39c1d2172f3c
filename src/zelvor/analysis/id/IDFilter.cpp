#include <zelvor/analysis/id/IDFilter.h>

#include <cmath>

namespace Zelvor::IDFilter
{
  void keepBestPeptideHits(PeptideIdentificationList& identifications, bool strict)
  {
    for (auto& identification : identifications)
    {
      auto& hits = identification.getHits();
      if (hits.empty()) continue;
      const bool higher_better = identification.isHigherScoreBetter();
      const auto better = [higher_better](double a, double b) {
        if (std::isnan(b)) return !std::isnan(a);
        if (std::isnan(a)) return false;
        return higher_better ? a > b : a < b;
      };
      double best = hits.front().getScore();
      for (const auto& hit : hits)
      {
        if (better(hit.getScore(), best)) best = hit.getScore();
      }
      std::vector<PeptideHit> kept;
      for (const auto& hit : hits)
      {
        const double score = hit.getScore();
        if (score == best || (std::isnan(score) && std::isnan(best))) kept.push_back(hit);
      }
      if (strict && kept.size() > 1) kept.clear();
      identification.setHits(std::move(kept));
    }
  }
} // namespace Zelvor::IDFilter
