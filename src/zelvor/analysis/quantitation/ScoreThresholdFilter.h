// Score thresholds of the isobaric workflow: protein hits that reach a score, and PSMs whose
// q-values stay within an FDR.
#pragma once

#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <cstddef>
#include <vector>

namespace Zelvor
{
  class ScoreThresholdFilter
  {
  public:
    // Keeps the protein hits whose score equals the threshold or is better by their run's
    // orientation; NaN scores go. The order of the rest is kept.
    static void keepProteinHitsReaching(std::vector<ProteinIdentification>& runs, double threshold);

    // Applies the threshold to identifications scored by q-value only; returns the number of
    // identifications with hits left alone because their scores are no q-values.
    static std::size_t keepPsmQValuesWithin(PeptideIdentificationList& ids, double threshold);
  };
} // namespace Zelvor
