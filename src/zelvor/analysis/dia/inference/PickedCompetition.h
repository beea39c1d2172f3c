// Paired target-decoy competition of entities (peptides, protein groups) that each have a decoy
// counterpart: of a target and its decoy, only the better one enters the error statistics (the
// other gets p-value, q-value and PEP 1). A false target then meets the decoy made from it
// rather than the decoys of every target, whose scores need not follow the same null (decoys of
// present targets meet their target's signal and can be told apart from absent targets). The
// surviving decoys count the surviving false targets one for one: q-values by counting. With
// fewer surviving decoys than the caller asks for (at least one), every entity enters plain
// target-decoy estimation instead.
#pragma once

#include <zelvor/analysis/dia/rescoring/ErrorEstimation.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace Zelvor
{
  namespace PickedCompetition
  {
    struct Entry
    {
      double score = 0.0;
      bool decoy = false;
      std::optional<std::size_t> partner; // index of the counterpart entry, if it is scored
    };

    // Peptides are counted after their competition whenever a decoy survives it, and under the
    // pooled null as well: against all decoys together absent peptides also meet the decoys of
    // present ones, while against their own decoys alone absent real peptides that meet the
    // signal of a present homologue win more often than chance.
    constexpr std::size_t PEPTIDE_MIN_SURVIVING_DECOYS = 1;

    // Statistics per entry, in input order. A tie between a target and its decoy goes to the decoy.
    // q-values of the survivors are counted (decoys over targets at each score); with pfdr each is
    // divided by 1 - (1 - p)^m (m the surviving targets) and made monotone again. Throws
    // MissingInformation without any decoy entry.
    ErrorStatistics estimate(const std::vector<Entry>& entries, const ErrorEstimationConfig& config,
                             std::size_t min_surviving_decoys);

    // As `estimateUnderBothNulls` where at least one pair is known; plain target-decoy estimation
    // (p-values against every decoy) otherwise.
    ErrorStatistics estimateWherePaired(const std::vector<Entry>& entries, const ErrorEstimationConfig& config,
                                        std::size_t min_surviving_decoys);

    // The larger of two estimates per entry (p-value, q-value, PEP): `estimate` after the paired
    // competition, and the same counting over every entry with no pairs (the pooled null). The
    // first holds where false targets and their own decoys are exchangeable; the second where the
    // decoys of all targets, which include those of present targets that meet real signal at
    // their target's place, score at least as high as the false targets. Entities whose false
    // targets beat their own decoys more often than chance (real sequences meet more chance
    // signal than decoys) keep their error rate under the pooled null.
    ErrorStatistics estimateUnderBothNulls(const std::vector<Entry>& entries, const ErrorEstimationConfig& config,
                                           std::size_t min_surviving_decoys);
  } // namespace PickedCompetition
} // namespace Zelvor
