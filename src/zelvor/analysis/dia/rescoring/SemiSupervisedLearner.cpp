#include <zelvor/analysis/dia/rescoring/SemiSupervisedLearner.h>

#include <zelvor/analysis/dia/rescoring/ErrorEstimation.h>
#include <zelvor/base/DigitSort.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/IntegerKeyPositions.h>
#include <zelvor/base/Median.h>
#include <zelvor/base/NanLastOrder.h>
#include <zelvor/base/ParallelFor.h>

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <random>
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

    // The standardised value of `v` in column c.
    double standardised(const Standardised& data, std::size_t c, double v)
    {
      return std::isfinite(v) ? (std::clamp(v, data.low[c], data.high[c]) - data.mean[c]) / data.sd[c] : 0.0;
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
          data.x(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(k)) = standardised(data, c, row[c]);
        }
      }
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
      FirstAppearanceNumbers numbers = numberByFirstAppearance(group);
      return DenseGroups{std::move(numbers.of_entry), numbers.count};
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

    // Whether each top row is a target whose counted q-value among the top rows is within `fdr`.
    // Without NaN those are the targets at or above the lowest passing target's score, found from
    // the count of them without sorting the rows.
    std::vector<char> targetsWithin(const TopRows& top, double fdr)
    {
      std::vector<char> passing(top.rows.size(), 0);
      if (std::any_of(top.scores.begin(), top.scores.end(), [](double v) { return std::isnan(v); }))
      {
        const std::vector<double> q = targetDecoyQvalues(top.scores, top.decoy);
        for (std::size_t i = 0; i < q.size(); ++i) passing[i] = !top.decoy[i] && q[i] <= fdr;
        return passing;
      }
      std::vector<double> scores[2];
      for (std::size_t i = 0; i < top.rows.size(); ++i) scores[top.decoy[i]].push_back(top.scores[i]);
      const std::size_t count = ErrorEstimation::countedPassing(scores[0], scores[1], fdr);
      if (count == 0) return passing;
      std::vector<double>& targets = scores[0];
      std::nth_element(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(count - 1), targets.end(),
                       std::greater<>());
      const double lowest = targets[count - 1];
      for (std::size_t i = 0; i < top.rows.size(); ++i) passing[i] = !top.decoy[i] && top.scores[i] >= lowest;
      return passing;
    }

    // Weight of the diagonal target in the shrunk within-class covariance.
    constexpr double SHRINKAGE = 0.9;

    // Adds the products of the deviations of `rows` of x from `mean` to the lower triangle of
    // `within`, row after row. Four rows share one sweep over the triangle; every sum still adds
    // its products in row order, one rounding each.
    void addProducts(const Matrix& x, const std::vector<std::size_t>& rows, const Eigen::VectorXd& mean,
                     Eigen::MatrixXd& within)
    {
      constexpr std::size_t AT_ONCE = 4;
      const Eigen::Index p = x.cols();
      Eigen::Matrix<double, Eigen::Dynamic, static_cast<int>(AT_ONCE)> d(p, static_cast<Eigen::Index>(AT_ONCE));
      for (std::size_t first = 0; first < rows.size(); first += AT_ONCE)
      {
        const std::size_t n = std::min(AT_ONCE, rows.size() - first);
        for (std::size_t b = 0; b < n; ++b)
        {
          const auto row = static_cast<Eigen::Index>(rows[first + b]);
          d.col(static_cast<Eigen::Index>(b)).noalias() = x.row(row).transpose() - mean;
        }
        const double* d0 = d.col(0).data();
        const double* d1 = d.col(1).data();
        const double* d2 = d.col(2).data();
        const double* d3 = d.col(3).data();
        for (Eigen::Index j = 0; j < p; ++j)
        {
          double* column = within.col(j).data();
          if (n == AT_ONCE)
          {
            const double a0 = d0[j], a1 = d1[j], a2 = d2[j], a3 = d3[j];
#pragma omp simd
            for (Eigen::Index i = j; i < p; ++i)
              column[i] = column[i] + a0 * d0[i] + a1 * d1[i] + a2 * d2[i] + a3 * d3[i];
            continue;
          }
          for (std::size_t b = 0; b < n; ++b)
          {
            const double* db = d.col(static_cast<Eigen::Index>(b)).data();
            const double ab = db[j];
            for (Eigen::Index i = j; i < p; ++i) column[i] += ab * db[i];
          }
        }
      }
    }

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
      addProducts(x, targets, mean_t, within);
      addProducts(x, decoys, mean_d, within);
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

    // Rows of x applied at a time. A multiple of eight: the product takes eight rows at a time
    // from the first row of its block, so each row's sum is the one of the whole matrix's product.
    constexpr Eigen::Index APPLIED_ROWS = 8192;

    // x w, in blocks of rows on all cores; the last block takes the rows left over.
    std::vector<double> apply(const Matrix& x, const Eigen::VectorXd& w)
    {
      std::vector<double> s(static_cast<std::size_t>(x.rows()));
      const Eigen::Index blocks = std::max<Eigen::Index>(1, x.rows() / APPLIED_ROWS);
      parallelFor(static_cast<std::size_t>(blocks), [&](std::size_t b) {
        const Eigen::Index begin = static_cast<Eigen::Index>(b) * APPLIED_ROWS;
        const Eigen::Index rows = static_cast<Eigen::Index>(b) + 1 == blocks ? x.rows() - begin : APPLIED_ROWS;
        Eigen::Map<Eigen::VectorXd>(s.data() + begin, rows).noalias() = x.middleRows(begin, rows) * w;
      });
      return s;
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

    // Training targets within the initial FDR when the fold's column k alone scores the rows: [0]
    // by the column, [1] by its negation (the product with unit weights of either sign). The best
    // rows of topRows() for both in one pass over the column's values (`by_column`, the input
    // column by column): the highest and the lowest value of each group, the first training row of
    // it on ties; only their scores and classes count.
    std::array<std::size_t, 2> passingTargets(const SemiSupervisedInput& input, const std::vector<double>& by_column,
                                              const SemiSupervisedConfig& config, const Fold& fold,
                                              const DenseGroups& groups, std::size_t k)
    {
      struct Extremes
      {
        double high = 0.0, low = 0.0;
        bool high_decoy = false, low_decoy = false, met = false;
      };
      std::vector<Extremes> of_group(groups.count);
      const std::size_t c = fold.data.usable_columns[k];
      const double* values = by_column.data() + c * input.rows;
      for (const std::size_t r : fold.train)
      {
        const double v = standardised(fold.data, c, values[r]);
        const bool decoy = input.decoy[r];
        Extremes& e = of_group[groups.of_row[r]];
        if (!e.met) e = {v, v, decoy, decoy, true};
        if (v > e.high) e = {v, e.low, decoy, e.low_decoy, true};
        if (v < e.low) e = {e.high, v, e.high_decoy, decoy, true};
      }
      std::vector<double> high[2], low[2]; // the scores of targets and of decoys
      for (const Extremes& e : of_group)
      {
        if (!e.met) continue;
        high[e.high_decoy].push_back(e.high);
        low[e.low_decoy].push_back(-e.low);
      }
      return {ErrorEstimation::countedPassing(high[0], high[1], config.initial_fdr),
              ErrorEstimation::countedPassing(low[0], low[1], config.initial_fdr)};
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

    // Rows predicted at a time, on all cores: bounds the copies of the table the trees read.
    constexpr std::size_t PREDICTION_CHUNK = 8192;

    // Log-odds of boosted trees fitted on the training targets that pass the iteration FDR by the
    // linear score and on all training decoys (the best row of each group), for every row; the
    // linear score itself where the fold has too few of either.
    std::vector<double> boostedScores(const SemiSupervisedInput& input, const SemiSupervisedConfig& config,
                                      const DenseGroups& groups, const Fold& fold, const std::vector<double>& linear)
    {
      const TopRows top = topRows(linear, input, groups, fold.train);
      const std::vector<char> passing = targetsWithin(top, config.iteration_fdr);
      std::vector<std::size_t> labelled;
      std::vector<bool> positive;
      std::size_t targets = 0;
      for (std::size_t i = 0; i < top.rows.size(); ++i)
      {
        if (!top.decoy[i] && !passing[i]) continue;
        labelled.push_back(top.rows[i]);
        positive.push_back(!top.decoy[i]);
        targets += !top.decoy[i];
      }
      const std::size_t decoys = labelled.size() - targets;
      if (targets < config.boosted_trees_min_rows || decoys < config.boosted_trees_min_rows) return linear;

      const BoostedTreeClassifier trees(treeInput(input, linear, 0, labelled.size(), &labelled), positive,
                                        config.trees);
      std::vector<double> result(input.rows);
      parallelFor((input.rows + PREDICTION_CHUNK - 1) / PREDICTION_CHUNK, [&](std::size_t chunk) {
        const std::size_t begin = chunk * PREDICTION_CHUNK;
        const std::vector<double> odds =
          trees.logOdds(treeInput(input, linear, begin, std::min(input.rows, begin + PREDICTION_CHUNK)));
        std::copy(odds.begin(), odds.end(), result.begin() + static_cast<std::ptrdiff_t>(begin));
      });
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
        const std::vector<char> passing = targetsWithin(top, fdr);
        std::vector<std::size_t> targets;
        std::vector<std::size_t> decoys;
        for (std::size_t i = 0; i < top.rows.size(); ++i)
        {
          if (top.decoy[i]) decoys.push_back(top.rows[i]);
          else if (passing[i]) targets.push_back(top.rows[i]);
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
      const std::vector<char> within = targetsWithin(top, config.iteration_fdr);
      std::vector<double> decoy_scores, passing;
      for (std::size_t i = 0; i < top.rows.size(); ++i)
      {
        if (top.decoy[i]) decoy_scores.push_back(top.scores[i]);
        else if (within[i]) passing.push_back(top.scores[i]);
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

    // The order of descendingOrder() for scores without NaN: a stable sort of the rows by their keys,
    // 11 bits at a time from the lowest (digits all rows share are skipped), so ties keep row order.
    std::vector<std::size_t> descendingOrderByDigits(const std::vector<double>& scores)
    {
      const std::size_t n = scores.size();
      std::vector<std::pair<std::uint64_t, std::size_t>> keyed(n);
      for (std::size_t r = 0; r < n; ++r) keyed[r] = {DigitSort::descendingKey(scores[r]), r};
      DigitSort::sortByKey(keyed, [](const auto& entry) { return entry.first; });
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
    const FirstAppearanceNumbers number = numberByFirstAppearance(group);
    std::vector<int> seen(number.count, 0);
    std::vector<int> rank(scores.size());
    for (std::size_t r : order) rank[r] = ++seen[number.of_entry[r]];
    return rank;
  }

  std::vector<double> targetDecoyQvalues(const std::vector<double>& scores, const std::vector<bool>& decoy)
  {
    const std::vector<char> decoy_rows(decoy.begin(), decoy.end());
    return ErrorEstimation::countedQvalues(scores, decoy_rows, descendingOrder(scores));
  }

  std::vector<double> score(const SemiSupervisedInput& input, const SemiSupervisedConfig& config)
  {
    const auto decoys = static_cast<std::size_t>(std::count(input.decoy.begin(), input.decoy.end(), true));
    const std::size_t targets = input.decoy.size() - decoys;
    if (decoys == 0 || targets == 0)
    {
      throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "Rescoring needs both target and decoy features, and the input holds " +
                                           std::to_string(targets) + " target and " + std::to_string(decoys) +
                                           " decoy features: extract with a library of targets and decoys");
    }

    // Folds by fold key, in a shuffled but seeded order.
    std::vector<std::int64_t> keys(input.fold_key.begin(), input.fold_key.end());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::mt19937_64 random(config.seed);
    std::shuffle(keys.begin(), keys.end(), random);
    const int folds = std::max(1, std::min<int>(config.folds, static_cast<int>(keys.size())));
    IntegerKeyPositions position_of_key(keys);
    for (std::size_t i = 0; i < keys.size(); ++i) position_of_key.findOrAdd(i);
    std::vector<int> fold_of_row(input.rows);
    for (std::size_t r = 0; r < input.rows; ++r)
      fold_of_row[r] = static_cast<int>(position_of_key.find(input.fold_key[r]) % static_cast<std::size_t>(folds));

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
    // Both signs of a column are counted together, at candidates 2i and 2i + 1.
    std::vector<StartCandidate> candidates;
    for (std::size_t fold = 0; fold < fold_data.size(); ++fold)
      for (Eigen::Index c = 0; c < fold_data[fold].data.x.cols(); ++c)
        for (double sign : {1.0, -1.0}) candidates.push_back({fold, c, sign, 0});
    {
      // The input column by column, while the candidates read one column of all rows each.
      std::vector<double> by_column(input.values.size());
      parallelFor(blocks, [&](std::size_t block) {
        for (std::size_t r = block * ROWS_PER_BLOCK; r < std::min(input.rows, (block + 1) * ROWS_PER_BLOCK); ++r)
          for (std::size_t c = 0; c < input.columns; ++c)
            by_column[c * input.rows + r] = input.values[r * input.columns + c];
      });
      parallelFor(candidates.size() / 2, [&](std::size_t i) {
        StartCandidate& candidate = candidates[2 * i];
        const auto passing = passingTargets(input, by_column, config, fold_data[candidate.fold], groups,
                                            static_cast<std::size_t>(candidate.column));
        candidate.passing = passing[0];
        candidates[2 * i + 1].passing = passing[1];
      });
    }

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
