/*
 * Wraps the XGBoost C API as a two-class model. The constructor copies the feature rows into a
 * library matrix, attaches 0/1 labels, sets fixed parameters and runs the configured number of
 * boosting rounds. logOdds then predicts raw margins directly from the caller's float buffer
 * through an array-interface description. Every library call goes through check, which turns a
 * non-zero status into InternalToolError carrying the library's last error text. The booster
 * handle lives in Model and is freed with the classifier, while the training matrix lives only for
 * the constructor's scope.
 */
#include <zelvor/analysis/dia/rescoring/BoostedTreeClassifier.h>

#include <zelvor/base/Exception.h>

#include <xgboost/c_api.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace Zelvor
{
  namespace
  {
    // The C API returns 0 on success; `what` names the failed step in the message.
    void check(int status, const char* what)
    {
      if (status != 0)
      {
        throw Exception::InternalToolError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                           std::string("Boosted trees: ") + what + " failed: " + XGBGetLastError());
      }
    }

    // A matrix of the library, freed on scope exit.
    class Matrix
    {
    public:
      explicit Matrix(const FeatureRows& rows)
      {
        // NaN is passed as the missing marker, so NaN cells reach the trees as missing values
        // rather than as numbers.
        check(XGDMatrixCreateFromMat(rows.values.data(), rows.rows(), rows.columns,
                                     std::numeric_limits<float>::quiet_NaN(), &handle),
              "creating a matrix");
      }
      ~Matrix() { XGDMatrixFree(handle); }
      // Copying is deleted so that two objects never free the same handle.
      Matrix(const Matrix&) = delete;
      Matrix& operator=(const Matrix&) = delete;
      DMatrixHandle handle = nullptr;
    };
  } // namespace

  struct BoostedTreeClassifier::Model
  {
    BoosterHandle booster = nullptr;
    // Runs when the classifier's unique_ptr releases the Model, also when the constructor throws
    // after the booster was created.
    ~Model() { XGBoosterFree(booster); }
  };

  BoostedTreeClassifier::BoostedTreeClassifier(const FeatureRows& rows, const std::vector<bool>& positive,
                                               const BoostedTreeConfig& config)
    : model_(std::make_unique<Model>())
  {
    // The label count must equal the row count, and an empty table is refused before any library
    // call.
    if (rows.rows() != positive.size() || rows.rows() == 0)
    {
      throw Exception::InvalidSize(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                   "Boosted trees need one label for each of at least one row.");
    }
    const Matrix train(rows);
    // Each bool becomes 1.0 or 0.0, the label values binary:logistic works with.
    std::vector<float> labels(positive.begin(), positive.end());
    check(XGDMatrixSetFloatInfo(train.handle, "label", labels.data(), labels.size()), "setting the labels");
    DMatrixHandle cache[] = {train.handle};
    // The training matrix is given as the booster's only cached matrix.
    check(XGBoosterCreate(cache, 1, &model_->booster), "creating the model");
    const auto set = [&](const char* name, const std::string& value) {
      check(XGBoosterSetParam(model_->booster, name, value.c_str()), name);
    };
    set("objective", "binary:logistic");
    set("tree_method", "hist");
    // One thread: histogram sums of several threads are added in an order that depends on their count.
    set("nthread", "1");
    set("eta", std::to_string(config.learning_rate));
    set("max_depth", std::to_string(config.max_depth));
    set("min_child_weight", std::to_string(config.min_child_weight));
    set("lambda", std::to_string(config.lambda));
    set("seed", std::to_string(config.seed));
    for (int round = 0; round < config.rounds; ++round)
    {
      // Each round adds trees fitted on the same training matrix, and the round index is passed as
      // the iteration number.
      check(XGBoosterUpdateOneIter(model_->booster, round, train.handle), "a boosting round");
    }
  }

  BoostedTreeClassifier::~BoostedTreeClassifier() = default;

  void BoostedTreeClassifier::quietLibraryLog()
  {
    check(XGBSetGlobalConfig(R"({"verbosity": 0})"), "setting the log level");
  }

  std::vector<double> BoostedTreeClassifier::logOdds(const FeatureRows& rows) const
  {
    // Returns without calling the library, so an empty table needs no valid data pointer.
    if (rows.rows() == 0) return {};
    // The rows are read where they lie. Each thread gets the margins in its own buffer of the
    // library, so several threads may predict with one model at once.
    const std::string array = "{\"data\": [" + std::to_string(reinterpret_cast<std::uintptr_t>(rows.values.data())) +
                              ", true], \"shape\": [" + std::to_string(rows.rows()) + ", " +
                              std::to_string(rows.columns) + "], \"typestr\": \"<f4\", \"version\": 3}";
    // Type 1: untransformed margins (log-odds); every tree; missing values as NaN.
    const char* config = R"({"type": 1, "training": false, "iteration_begin": 0, "iteration_end": 0, )"
                         R"("strict_shape": false, "cache_id": 0, "missing": NaN})";
    const bst_ulong* shape = nullptr;
    bst_ulong dimensions = 0;
    const float* margins = nullptr;
    check(XGBoosterPredictFromDense(model_->booster, array.c_str(), config, nullptr, &shape, &dimensions, &margins),
          "prediction");
    // The first rows() floats are copied out as one margin per row, since the output buffer stays
    // with the library.
    return std::vector<double>(margins, margins + rows.rows());
  }
} // namespace Zelvor
