// Semi-supervised learning of a score from many feature scores: start from the best single
// score, then repeatedly fit a linear discriminant between confidently identified targets and
// decoys; where there are enough of both, boosted trees fitted on the discriminant's last
// training rows combine the scores non-linearly. Cross-validated: every row is scored by models
// trained on the other folds only.
#pragma once

#include <zelvor/analysis/dia/rescoring/BoostedTreeClassifier.h>

#include <cstdint>
#include <vector>

namespace Zelvor
{
  struct SemiSupervisedConfig
  {
    int folds = 3;
    int iterations = 10;
    // Target-decoy FDR of the targets trained on: first iteration, later ones.
    double initial_fdr = 0.15;
    double iteration_fdr = 0.05;
    unsigned seed = 42;
    // Boosted trees after the linear iterations when a fold trains on at least this many targets
    // and as many decoys; otherwise the linear score is final.
    bool boosted_trees = true;
    std::size_t boosted_trees_min_rows = 100;
    BoostedTreeConfig trees;
  };

  // Rows of feature scores; rows with the same group compete (only the best-scoring row of a
  // group takes part in training and statistics); rows with the same fold key share a fold.
  struct SemiSupervisedInput
  {
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<double> values; // row-major; NaN for a missing score
    std::vector<std::int64_t> group;
    std::vector<std::int64_t> fold_key;
    std::vector<bool> decoy;
  };

  namespace SemiSupervisedLearner
  {
    // Discriminant scores of every row on one scale for all folds: 0 at the median of the fold's
    // training targets that pass the iteration FDR, -1 at the median of its training decoys.
    // Throws MissingInformation without targets or decoys.
    std::vector<double> score(const SemiSupervisedInput& input, const SemiSupervisedConfig& config);

    // Rank (1 = best) of every row within its group.
    std::vector<int> ranksInGroup(const std::vector<double>& scores, const std::vector<std::int64_t>& group);

    // Rows by descending score, NaN after every number; equal scores keep their row order.
    std::vector<std::size_t> descendingOrder(const std::vector<double>& scores);

    // Target-decoy q-values (#decoys / #targets at or above a score, monotone) of the rows given.
    std::vector<double> targetDecoyQvalues(const std::vector<double>& scores, const std::vector<bool>& decoy);
  } // namespace SemiSupervisedLearner
} // namespace Zelvor
