// Target-decoy error statistics: p-values of target scores against the decoy null, the share
// of true nulls (pi0), q-values and posterior error probabilities (local FDR).
#pragma once

#include <string>
#include <vector>

namespace Zelvor
{
  struct ErrorEstimationConfig
  {
    // Normal fit of the decoy scores instead of their empirical distribution.
    bool parametric = false;
    // Positive FDR: q-values divided by the chance of at least one rejection.
    bool pfdr = false;
    // Lambda grid of the pi0 estimate; one value uses that lambda alone.
    std::vector<double> pi0_lambda = {0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5};
    // "bootstrap" (least mean squared error over the grid) or "smoother" (polynomial fit).
    std::string pi0_method = "bootstrap";
    int pi0_smooth_df = 3;
    bool pi0_smooth_log_pi0 = false;
    bool lfdr_truncate = true;
    bool lfdr_monotone = true;
    // "probit" or "logit": transform of the p-values before the density estimate.
    std::string lfdr_transformation = "probit";
    double lfdr_adj = 1.5;
    double lfdr_eps = 1e-8;
  };

  struct ErrorStatistics
  {
    double pi0 = 1.0;
    std::vector<double> pvalue;
    std::vector<double> qvalue;
    std::vector<double> pep;
  };

  namespace ErrorEstimation
  {
    // p-value of each score under the decoy null: (#decoys >= s + 1) / (#decoys + 1), or the
    // upper tail of a normal fit of the decoys. `unscored_decoys` more decoys have no score at all
    // (below every score): they enlarge the null. Throws MissingInformation without decoys.
    std::vector<double> pvalues(const std::vector<double>& scores, const std::vector<double>& decoy_scores,
                                bool parametric, std::size_t unscored_decoys = 0);

    // Storey's pi0 from the p-values of the targets, at most 1.
    double pi0(const std::vector<double>& pvalues, const ErrorEstimationConfig& config);

    // q-values of p-values (Benjamini-Hochberg scaled by pi0), monotone in p.
    std::vector<double> qvalues(const std::vector<double>& pvalues, double pi0, bool pfdr);

    // q-values by counting after a target-decoy competition: at each score, the decoys over the
    // targets scoring at least as high, made monotone. No p-value floor, so a small number of
    // competing decoys does not bound the q-values from below.
    std::vector<double> countedQvalues(const std::vector<double>& scores, const std::vector<char>& decoy);
    // The same along `order`, the rows by descending score (NaN after every number, equal scores
    // in row order).
    std::vector<double> countedQvalues(const std::vector<double>& scores, const std::vector<char>& decoy,
                                       const std::vector<std::size_t>& order);
    // The targets whose counted q-value (of countedQvalues() over the targets' and the decoys'
    // scores together) is at most `fdr`, without sorting the scores. Scores without NaN.
    std::size_t countedPassing(const std::vector<double>& target_scores, const std::vector<double>& decoy_scores,
                               double fdr);

    // Local FDR of p-values from a kernel density of their probit or logit transform.
    std::vector<double> localFdr(const std::vector<double>& pvalues, double pi0, const ErrorEstimationConfig& config);

    // Statistics of `scores` (any mix of targets and decoys), with pi0, q-values and PEPs fitted on
    // the target scores and the null given by the decoy scores. `unscored_targets` and
    // `unscored_decoys` more candidates were tested but have no score (below every score): they
    // count as tests in pi0 and the q-values and as null draws in the p-values, so a null of few
    // scored decoys is not mistaken for a narrow one. PEPs stay those among the scored candidates.
    // A q-value is never below the counted one (decoys over targets at or above the score, made
    // monotone): the q-values do not rest on pi0, the share of absent targets estimated from
    // decoys that need not model the absent entries over their whole score range, and so hold
    // whatever that share is. pi0 scales the PEPs, and the q-values from the p-values, which
    // count where they are the larger (few decoys: a p-value is at least 1 / (#decoys + 1)).
    ErrorStatistics estimate(const std::vector<double>& scores, const std::vector<double>& target_scores,
                             const std::vector<double>& decoy_scores, const ErrorEstimationConfig& config,
                             std::size_t unscored_targets = 0, std::size_t unscored_decoys = 0);
  } // namespace ErrorEstimation
} // namespace Zelvor
