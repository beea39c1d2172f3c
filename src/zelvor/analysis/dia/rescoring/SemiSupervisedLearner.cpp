#include <zelvor/analysis/dia/rescoring/SemiSupervisedLearner.h>

#include <zelvor/analysis/dia/rescoring/ErrorEstimation.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/Median.h>
#include <zelvor/base/NanLastOrder.h>
#include <zelvor/base/ParallelFor.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <unordered_map>
#include <utility>

namespace Zelvor::SemiSupervisedLearner
{
  namespace
  {
    using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

    // Columns standardised on the training rows; missing values become the mean (0). Values
    // are clamped to the training rows' range: a model is not applied beyond what it was fitted
    // on, so that one held-out row with an extreme value in a score whose training values hardly
    // vary (and may have got a large weight of either sign) cannot outrank every row.
    struct Standardised
    {
      Matrix x;
      std::vector<std::size_t> usable_columns;
      std::vector<double> mean, sd; // of every column
      std::vector<double> low, high; // training range of every column
    };

    // The columns' means and spreads on the training rows; `x` is sized, not yet filled.
    Standardised columnScales(const SemiSupervisedInput& input, const std::vector<std::size_t>& train)
    {
      Standardised result;
      const std::size_t columns = input.columns;
      // Row by row (the values' order in memory); each column's sums still run in row order.
      std::vector<double> sum(columns, 0.0), sum2(columns, 0.0);
      std::vector<std::size_t> n(columns, 0);
      result.low.assign(columns, std::numeric_limits<double>::infinity());
      result.high.assign(columns, -std::numeric_limits<double>::infinity());
      for (std::size_t r : train)
      {
        const double* row = input.values.data() + r * columns;
        for (std::size_t c = 0; c < columns; ++c)
        {
          const double v = row[c];
          if (!std::isfinite(v)) continue;
          result.low[c] = std::min(result.low[c], v);
          result.high[c] = std::max(result.high[c], v);
          sum[c] += v;
          sum2[c] += v * v;
          ++n[c];
        }
      }
      result.mean.assign(columns, 0.0);
      result.sd.assign(columns, 0.0);
      for (std::size_t c = 0; c < columns; ++c)
      {
        if (n[c] < 2) continue;
        result.mean[c] = sum[c] / n[c];
        const double var = (sum2[c] - sum[c] * sum[c] / n[c]) / (n[c] - 1);
        result.sd[c] = var > 0 ? std::sqrt(var) : 0.0;
        if (result.sd[c] > 0) result.usable_columns.push_back(c);
      }
      result.x.resize(input.rows, result.usable_columns.size());
      return result;
    }

    // Rows [begin, end) of the standardised matrix.
    void standardiseRows(const SemiSupervisedInput& input, Standardised& data, std::size_t begin, std::size_t end)
    {
      for (std::size_t r = begin; r < end; ++r)
      {
        const double* row = input.values.data() + r * input.columns;
        for (std::size_t k = 0; k < data.usable_columns.size(); ++k)
        {
          const std::size_t c = data.usable_columns[k];
          const double v = row[c];
          data.x(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(k)) =
            std::isfinite(v) ? (std::clamp(v, data.low[c], data.high[c]) - data.mean[c]) / data.sd[c] : 0.0;
        }
      }
    }

    std::size_t countPassing(const std::vector<double>& q, const std::vector<bool>& decoy, double fdr)
    {
      std::size_t n = 0;
      for (std::size_t i = 0; i < q.size(); ++i)
        if (!decoy[i] && q[i] <= fdr) ++n;
      return n;
    }

    struct TopRows
    {
      std::vector<std::size_t> rows;
      std::vector<double> scores;
      std::vector<bool> decoy;
    };

    // The rows' groups numbered 0, 1, ... so that the best row of each is found without hashing.
    struct DenseGroups
    {
      std::vector<std::uint32_t> of_row;
      std::size_t count = 0;
    };

    DenseGroups denseGroups(const std::vector<std::int64_t>& group)
    {
      DenseGroups result;
      result.of_row.resize(group.size());
      std::unordered_map<std::int64_t, std::uint32_t> number;
      number.reserve(group.size());
      for (std::size_t r = 0; r < group.size(); ++r)
      {
        result.of_row[r] = number.emplace(group[r], static_cast<std::uint32_t>(number.size())).first->second;
      }
      result.count = number.size();
      return result;
    }

    // The best-scoring row of each group among `train` (the first one on ties), in the order of `train`.
    // `score_of(r)` gives the score of row r.
    template <typename ScoreOf>
    TopRows topRows(const ScoreOf& score_of, const SemiSupervisedInput& input, const DenseGroups& groups,
                    const std::vector<std::size_t>& train)
    {
      constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
      std::vector<std::size_t> best(groups.count, none);
      for (std::size_t r : train)
      {
        std::size_t& b = best[groups.of_row[r]];
        if (b == none || score_of(r) > score_of(b)) b = r;
      }
      TopRows result;
      for (std::size_t r : train)
      {
        if (best[groups.of_row[r]] != r) continue;
        result.rows.push_back(r);
        result.scores.push_back(score_of(r));
        result.decoy.push_back(input.decoy[r]);
      }
      return result;
    }

    TopRows topRows(const std::vector<double>& scores, const SemiSupervisedInput& input, const DenseGroups& groups,
                    const std::vector<std::size_t>& train)
    {
      return topRows([&](std::size_t r) { return scores[r]; }, input, groups, train);
    }

    // Weight of the diagonal target in the shrunk within-class covariance.
    constexpr double SHRINKAGE = 0.9;

    // Linear discriminant direction between two sets of rows.
    Eigen::VectorXd discriminant(const Matrix& x, const std::vector<std::size_t>& targets,
                                 const std::vector<std::size_t>& decoys)
    {
      const Eigen::Index p = x.cols();
      Eigen::VectorXd mean_t = Eigen::VectorXd::Zero(p);
      Eigen::VectorXd mean_d = Eigen::VectorXd::Zero(p);
      for (std::size_t r : targets) mean_t += x.row(r).transpose();
      for (std::size_t r : decoys) mean_d += x.row(r).transpose();
      mean_t /= static_cast<double>(targets.size());
      mean_d /= static_cast<double>(decoys.size());
      // The sums of the products of deviations, lower triangle only (the products are symmetric).
      Eigen::MatrixXd within = Eigen::MatrixXd::Zero(p, p);
      Eigen::VectorXd d(p);
      const auto addProducts = [&](const std::vector<std::size_t>& rows, const Eigen::VectorXd& mean) {
        for (std::size_t r : rows)
        {
          d.noalias() = x.row(r).transpose() - mean;
          for (Eigen::Index j = 0; j < p; ++j)
          {
            double* column = within.col(j).data();
            const double dj = d(j);
            for (Eigen::Index i = j; i < p; ++i) column[i] += dj * d(i);
          }
        }
      };
      addProducts(targets, mean_t);
      addProducts(decoys, mean_d);
      for (Eigen::Index j = 1; j < p; ++j)
        for (Eigen::Index i = 0; i < j; ++i) within(i, j) = within(j, i);
      within /= static_cast<double>(targets.size() + decoys.size());
      // Shrunk towards its mean variance: the confident targets of clean runs agree so closely
      // on some scores (MS1 presence, library agreement) that their within-class spread nearly
      // vanishes, and the plain inverse then gives such scores large weights of either sign.
      // Rows outside that tight range, e.g. the lone noise peaks of absent precursors, which no
      // decoy resembles, were carried far beyond every decoy.
      const double mean_variance = within.trace() / static_cast<double>(p);
      within = (1.0 - SHRINKAGE) * within +
               (SHRINKAGE * mean_variance + 1e-6) * Eigen::MatrixXd::Identity(p, p);
      return within.ldlt().solve(mean_t - mean_d);
    }

    std::vector<double> apply(const Matrix& x, const Eigen::VectorXd& w)
    {
      const Eigen::VectorXd s = x * w;
      return std::vector<double>(s.data(), s.data() + s.size());
    }

    // One cross-validation fold: its training and test rows and the training-scaled scores.
    struct Fold
    {
      std::vector<std::size_t> train;
      std::vector<std::size_t> test;
      Standardised data;
    };

    // A starting model: one score of a fold, in either direction.
    struct StartCandidate
    {
      std::size_t fold = 0;
      Eigen::Index column = 0;
      double sign = 1.0;
      std::size_t passing = 0; // training targets within the initial FDR
    };

    Eigen::VectorXd unitWeights(Eigen::Index columns, Eigen::Index column, double sign)
    {
      Eigen::VectorXd w = Eigen::VectorXd::Zero(columns);
      w(column) = sign;
      return w;
    }

    // The score of one column alone, read straight from the column: the same order as the product
    // with its unit weights.
    std::size_t passingTargets(const SemiSupervisedInput& input, const SemiSupervisedConfig& config, const Fold& fold,
                               const DenseGroups& groups, Eigen::Index column, double sign)
    {
      const Matrix& x = fold.data.x;
      const TopRows top =
        topRows([&](std::size_t r) { return sign * x(static_cast<Eigen::Index>(r), column); }, input, groups, fold.train);
      return countPassing(targetDecoyQvalues(top.scores, top.decoy), top.decoy, config.initial_fdr);
    }

    // The rows' feature scores (missing ones stay NaN) and their linear score, as tree input.
    FeatureRows treeInput(const SemiSupervisedInput& input, const std::vector<double>& linear, std::size_t begin,
                          std::size_t end, const std::vector<std::size_t>* rows = nullptr)
    {
      FeatureRows result;
      result.columns = input.columns + 1;
      result.values.reserve((end - begin) * result.columns);
      for (std::size_t i = begin; i < end; ++i)
      {
        const std::size_t r = rows ? (*rows)[i] : i;
        const double* values = input.values.data() + r * input.columns;
        result.values.insert(result.values.end(), values, values + input.columns);
        result.values.push_back(static_cast<float>(linear[r]));
      }
      return result;
    }

    // Rows predicted at a time: bounds the copy of the table the trees read.
    constexpr std::size_t PREDICTION_CHUNK = 65536;

    // Log-odds of boosted trees fitted on the training targets that pass the iteration FDR by the
    // linear score and on all training decoys (the best row of each group), for every row; the
    // linear score itself where the fold has too few of either.
    std::vector<double> boostedScores(const SemiSupervisedInput& input, const SemiSupervisedConfig& config,
                                      const DenseGroups& groups, const Fold& fold, const std::vector<double>& linear)
    {
      const TopRows top = topRows(linear, input, groups, fold.train);
      const std::vector<double> q = targetDecoyQvalues(top.scores, top.decoy);
      std::vector<std::size_t> labelled;
      std::vector<bool> positive;
      std::size_t targets = 0;
      for (std::size_t i = 0; i < top.rows.size(); ++i)
      {
        if (!top.decoy[i] && q[i] > config.iteration_fdr) continue;
        labelled.push_back(top.rows[i]);
        positive.push_back(!top.decoy[i]);
        targets += !top.decoy[i];
      }
      const std::size_t decoys = labelled.size() - targets;
      if (targets < config.boosted_trees_min_rows || decoys < config.boosted_trees_min_rows) return linear;

      const BoostedTreeClassifier trees(treeInput(input, linear, 0, labelled.size(), &labelled), positive,
                                        config.trees);
      std::vector<double> result(input.rows);
      for (std::size_t begin = 0; begin < input.rows; begin += PREDICTION_CHUNK)
      {
        const std::size_t end = std::min(input.rows, begin + PREDICTION_CHUNK);
        const std::vector<double> chunk = trees.logOdds(treeInput(input, linear, begin, end));
        std::copy(chunk.begin(), chunk.end(), result.begin() + static_cast<std::ptrdiff_t>(begin));
      }
      return result;
    }

    // Scores of the fold's test rows from a model trained on its training rows. `starts` are
    // the fold's start candidates in column order, positive sign first, with their counts.
    void trainFold(const SemiSupervisedInput& input, const SemiSupervisedConfig& config, const DenseGroups& groups,
                   const Fold& fold, const std::vector<const StartCandidate*>& starts, std::vector<double>& result)
    {
      const Standardised& data = fold.data;
      const std::vector<std::size_t>& train = fold.train;
      const std::vector<std::size_t>& test = fold.test;
      const Eigen::Index p = data.x.cols();
      Eigen::VectorXd w = Eigen::VectorXd::Zero(std::max<Eigen::Index>(p, 1));
      if (p == 0)
      {
        for (std::size_t r : test) result[r] = 0.0;
        return;
      }

      // Start: the single score (in either direction) that identifies most targets.
      std::size_t best_count = 0;
      w(0) = 1.0;
      for (const StartCandidate* start : starts)
      {
        if (start->passing > best_count)
        {
          best_count = start->passing;
          w = unitWeights(p, start->column, start->sign);
        }
      }

      std::vector<std::size_t> last_targets, last_decoys; // the rows `w` was learnt from
      for (int iteration = 0; iteration < config.iterations; ++iteration)
      {
        const double fdr = iteration == 0 ? config.initial_fdr : config.iteration_fdr;
        const TopRows top = topRows(apply(data.x, w), input, groups, train);
        const std::vector<double> q = targetDecoyQvalues(top.scores, top.decoy);
        std::vector<std::size_t> targets;
        std::vector<std::size_t> decoys;
        for (std::size_t i = 0; i < top.rows.size(); ++i)
        {
          if (top.decoy[i]) decoys.push_back(top.rows[i]);
          else if (q[i] <= fdr) targets.push_back(top.rows[i]);
        }
        if (targets.size() < 2 || decoys.size() < 2) break;
        // The rows `w` was learnt from, chosen again by the later iterations' FDR: every further
        // iteration would learn the same `w` from the same rows.
        if (iteration > 0 && targets == last_targets && decoys == last_decoys) break;
        w = discriminant(data.x, targets, decoys);
        last_targets = std::move(targets);
        last_decoys = std::move(decoys);
      }

      // Folds share one scale: the median training target that passes the iteration FDR becomes 0
      // and the median training decoy -1. The decoys' spread alone is no scale: a fold whose few
      // decoys lie close together would stretch its scores far beyond those of the other folds.
      // Nor is the lowest passing target: it lies in the sparse tail where targets and decoys
      // meet and moved from fold to fold by many times the decoys' spread, so the merged q-values
      // put the true targets of one fold behind the decoys of another.
      const std::vector<double> linear = apply(data.x, w);
      const std::vector<double> all = config.boosted_trees ? boostedScores(input, config, groups, fold, linear) : linear;
      const TopRows top = topRows(all, input, groups, train);
      const std::vector<double> q = targetDecoyQvalues(top.scores, top.decoy);
      std::vector<double> decoy_scores, passing;
      for (std::size_t i = 0; i < top.rows.size(); ++i)
      {
        if (top.decoy[i]) decoy_scores.push_back(top.scores[i]);
        else if (q[i] <= config.iteration_fdr) passing.push_back(top.scores[i]);
      }
      double mean = 0.0;
      double sd = 1.0;
      if (!decoy_scores.empty())
      {
        const double decoy_median = upperMedian(decoy_scores);
        const double anchor =
          passing.empty() ? *std::max_element(decoy_scores.begin(), decoy_scores.end()) : upperMedian(passing);
        if (anchor > decoy_median)
        {
          mean = anchor;
          sd = anchor - decoy_median;
        }
      }
      for (std::size_t r : test) result[r] = (all[r] - mean) / sd;
    }

    // Rows from which the scores are sorted by their digits rather than by comparisons.
    constexpr std::size_t RADIX_SORT_MIN_ROWS = 1024;

    // A key of a score (not NaN) whose unsigned order is the descending order of the scores, with
    // both zeros equal.
    std::uint64_t descendingKey(double score)
    {
      if (score == 0.0) score = 0.0;
      std::uint64_t bits = 0;
      std::memcpy(&bits, &score, sizeof bits);
      constexpr std::uint64_t sign = std::uint64_t{1} << 63;
      const std::uint64_t ascending = (bits & sign) ? ~bits : (bits | sign);
      return ~ascending;
    }

    // The order of descendingOrder() for scores without NaN: a stable sort of the rows by their keys,
    // 11 bits at a time from the lowest (digits all rows share are skipped), so ties keep row order.
    std::vector<std::size_t> descendingOrderByDigits(const std::vector<double>& scores)
    {
      constexpr unsigned DIGIT_BITS = 11;
      constexpr std::size_t BUCKETS = std::size_t{1} << DIGIT_BITS;
      const std::size_t n = scores.size();
      std::vector<std::pair<std::uint64_t, std::size_t>> keyed(n), sorted(n);
      for (std::size_t r = 0; r < n; ++r) keyed[r] = {descendingKey(scores[r]), r};
      std::vector<std::size_t> start(BUCKETS);
      for (unsigned shift = 0; shift < 64; shift += DIGIT_BITS)
      {
        std::fill(start.begin(), start.end(), 0);
        for (const auto& entry : keyed) ++start[(entry.first >> shift) & (BUCKETS - 1)];
        if (start[(keyed.front().first >> shift) & (BUCKETS - 1)] == n) continue;
        std::size_t total = 0;
        for (std::size_t& bucket : start) total += std::exchange(bucket, total);
        for (const auto& entry : keyed) sorted[start[(entry.first >> shift) & (BUCKETS - 1)]++] = entry;
        keyed.swap(sorted);
      }
      std::vector<std::size_t> order(n);
      for (std::size_t i = 0; i < n; ++i) order[i] = keyed[i].second;
      return order;
    }
  } // namespace

  std::vector<std::size_t> descendingOrder(const std::vector<double>& scores)
  {
    std::vector<std::size_t> order(scores.size());
    if (std::any_of(scores.begin(), scores.end(), [](double v) { return std::isnan(v); }))
    {
      // NaN after every number; ties keep row order.
      std::iota(order.begin(), order.end(), 0);
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return NanLastOrder::descending(scores[a], scores[b]); });
      return order;
    }
    if (scores.size() >= RADIX_SORT_MIN_ROWS) return descendingOrderByDigits(scores);
    // Scores beside their rows sort without reaching back into the scores; the row breaks ties.
    std::vector<std::pair<double, std::size_t>> keyed(scores.size());
    for (std::size_t r = 0; r < scores.size(); ++r) keyed[r] = {scores[r], r};
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      return a.first > b.first || (a.first == b.first && a.second < b.second);
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
    return order;
  }

  std::vector<int> ranksInGroup(const std::vector<double>& scores, const std::vector<std::int64_t>& group)
  {
    const std::vector<std::size_t> order = descendingOrder(scores);
    std::unordered_map<std::int64_t, int> seen;
    std::vector<int> rank(scores.size());
    for (std::size_t r : order) rank[r] = ++seen[group[r]];
    return rank;
  }

  std::vector<double> targetDecoyQvalues(const std::vector<double>& scores, const std::vector<bool>& decoy)
  {
    const std::vector<char> decoy_rows(decoy.begin(), decoy.end());
    return ErrorEstimation::countedQvalues(scores, decoy_rows, descendingOrder(scores));
  }

  std::vector<double> score(const SemiSupervisedInput& input, const SemiSupervisedConfig& config)
  {
    const bool any_decoy = std::find(input.decoy.begin(), input.decoy.end(), true) != input.decoy.end();
    const bool any_target = std::find(input.decoy.begin(), input.decoy.end(), false) != input.decoy.end();
    if (!any_decoy || !any_target)
    {
      throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "Rescoring needs both target and decoy features.");
    }

    // Folds by fold key, in a shuffled but seeded order.
    std::vector<std::int64_t> keys(input.fold_key.begin(), input.fold_key.end());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::mt19937_64 random(config.seed);
    std::shuffle(keys.begin(), keys.end(), random);
    const int folds = std::max(1, std::min<int>(config.folds, static_cast<int>(keys.size())));
    std::unordered_map<std::int64_t, int> fold_of_key;
    for (std::size_t i = 0; i < keys.size(); ++i) fold_of_key[keys[i]] = static_cast<int>(i % folds);
    std::vector<int> fold_of_row(input.rows);
    for (std::size_t r = 0; r < input.rows; ++r) fold_of_row[r] = fold_of_key.at(input.fold_key[r]);

    const DenseGroups groups = denseGroups(input.group);
    std::vector<Fold> fold_data(static_cast<std::size_t>(folds));
    parallelFor(fold_data.size(), [&](std::size_t fold) {
      Fold& f = fold_data[fold];
      for (std::size_t r = 0; r < input.rows; ++r)
      {
        (fold_of_row[r] == static_cast<int>(fold) ? f.test : f.train).push_back(r);
      }
      // One fold only: the model is trained and applied on the same rows.
      if (folds == 1) f.train = f.test;
      f.data = columnScales(input, f.train);
    });
    // Every row of every fold's matrix on all cores: there are more blocks of rows than folds.
    constexpr std::size_t ROWS_PER_BLOCK = 4096;
    const std::size_t blocks = (input.rows + ROWS_PER_BLOCK - 1) / ROWS_PER_BLOCK;
    parallelFor(fold_data.size() * blocks, [&](std::size_t i) {
      const std::size_t begin = (i % blocks) * ROWS_PER_BLOCK;
      standardiseRows(input, fold_data[i / blocks].data, begin, std::min(input.rows, begin + ROWS_PER_BLOCK));
    });

    // The start candidates of all folds are counted on all cores: there are more of them than folds.
    std::vector<StartCandidate> candidates;
    for (std::size_t fold = 0; fold < fold_data.size(); ++fold)
      for (Eigen::Index c = 0; c < fold_data[fold].data.x.cols(); ++c)
        for (double sign : {1.0, -1.0}) candidates.push_back({fold, c, sign, 0});
    parallelFor(candidates.size(), [&](std::size_t i) {
      StartCandidate& candidate = candidates[i];
      candidate.passing =
        passingTargets(input, config, fold_data[candidate.fold], groups, candidate.column, candidate.sign);
    });

    std::vector<double> result(input.rows, 0.0);
    // Folds train in parallel; each writes only its own rows of the result.
    parallelFor(fold_data.size(), [&](std::size_t fold) {
      std::vector<const StartCandidate*> starts;
      for (const auto& candidate : candidates)
        if (candidate.fold == fold) starts.push_back(&candidate);
      trainFold(input, config, groups, fold_data[fold], starts, result);
    });
    return result;
  }
} // namespace Zelvor::SemiSupervisedLearner
