// Gradient-boosted decision trees for two classes: fitted on labelled rows of feature scores,
// predicting the log-odds of the positive class. Missing values (NaN) are learned as such.
// Deterministic: one thread per model and a fixed seed give the same trees on every machine
// and at every thread count of the caller.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace Zelvor
{
  struct BoostedTreeConfig
  {
    int rounds = 100;
    double learning_rate = 0.1;
    int max_depth = 3;
    // Least summed Hessian in a leaf: with log-loss about the number of uncertain rows it holds.
    double min_child_weight = 5.0;
    // L2 penalty of the leaf values.
    double lambda = 10.0;
    unsigned seed = 42;
  };

  // Rows of a row-major table; `columns` values each.
  struct FeatureRows
  {
    std::size_t columns = 0;
    std::vector<float> values;
    std::size_t rows() const { return columns == 0 ? 0 : values.size() / columns; }
  };

  class BoostedTreeClassifier
  {
  public:
    // Fits the trees on `rows` with labels true (positive) and false. Throws InternalToolError
    // when the library refuses the data or parameters.
    BoostedTreeClassifier(const FeatureRows& rows, const std::vector<bool>& positive, const BoostedTreeConfig& config);
    ~BoostedTreeClassifier();
    BoostedTreeClassifier(const BoostedTreeClassifier&) = delete;
    BoostedTreeClassifier& operator=(const BoostedTreeClassifier&) = delete;

    // Log-odds of the positive class of each row. Several threads may call it at once.
    std::vector<double> logOdds(const FeatureRows& rows) const;

    // Silences the library's own log on stderr (its global setting, of the calling thread): a
    // choice for the program's start-up. Throws InternalToolError when the library refuses.
    static void quietLibraryLog();

  private:
    struct Model;
    std::unique_ptr<Model> model_;
  };
} // namespace Zelvor
