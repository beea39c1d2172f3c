// Makes another score of the peptide hits their main score, found among the hits' meta values by its kind.
#pragma once

#include <zelvor/kernel/PeptideIdentification.h>

#include <string>

namespace Zelvor
{
  class IDScoreSwitcherAlgorithm
  {
  public:
    enum class ScoreType
    {
      RAW,
      RAW_EVAL,
      PP,  // posterior probability
      PEP, // posterior error probability
      FDR,
      QVAL
    };

    // Whether a score name (main score type or meta-value key, "_score" suffix ignored, case-insensitive)
    // is of the given kind.
    static bool isScoreType(const std::string& name, ScoreType type);

    // Every hit gets the score of `type` as its main score: taken from the main score when the
    // identification's score type already is of that kind, else from the first meta value of that kind
    // (the old main score is kept as the meta value "<old score type>_score"). The identification's score
    // type becomes the canonical name of the kind with its orientation. Counts the hits switched in
    // `counter`. A hit without such a score throws MissingInformation; nothing is changed then.
    static void switchToGeneralScoreType(PeptideIdentificationList& identifications, ScoreType type, std::size_t& counter);

    static std::string canonicalName(ScoreType type);
    static bool isHigherBetter(ScoreType type);
  };
} // namespace Zelvor
