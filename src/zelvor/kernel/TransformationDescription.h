// A retention-time transformation: the data points it was derived from and the model fitted to them.
#pragma once

#include <zelvor/kernel/TransformationModel.h>

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  class Param;

  class TransformationDescription
  {
  public:
    using DataPoint = TransformationDataPoint;
    using DataPoints = std::vector<DataPoint>;

    // Percentiles of absolute differences before and after the transformation.
    struct TransformationStatistics
    {
      std::vector<std::size_t> percents = {100, 99, 95, 90, 75, 50, 25};
      double xmin = 0.0, xmax = 0.0, ymin = 0.0, ymax = 0.0;
      std::map<std::size_t, double> percentiles_before; // percent -> |to - from|
      std::map<std::size_t, double> percentiles_after;  // percent -> |to - apply(from)|
    };

    TransformationDescription();
    explicit TransformationDescription(const DataPoints& data);
    TransformationDescription(const TransformationDescription& other);
    TransformationDescription& operator=(const TransformationDescription& other);
    TransformationDescription(TransformationDescription&&) noexcept = default;
    TransformationDescription& operator=(TransformationDescription&&) noexcept = default;
    ~TransformationDescription();

    const DataPoints& getDataPoints() const { return data_; }
    // Replaces the data points; the model is reset to "none".
    void setDataPoints(const DataPoints& data);
    void setDataPoints(const std::vector<std::pair<double, double>>& data);

    // Fits a model of the given type ("none", "identity", "linear", "b_spline", "lowess", "interpolated").
    void fitModel(const std::string& model_type, const TransformationModelSettings& settings = {});
    // The same with the settings given as a parameter tree (values as text, numbers in full precision).
    void fitModel(const std::string& model_type, const Param& parameters);
    const std::string& getModelType() const { return model_type_; }
    // Default parameters of a model type as a typed parameter tree (numbers as int or double, the rest as text).
    static Param getDefaultParameters(const std::string& model_type);
    // The current model's settings as a typed parameter tree.
    Param getModelParametersAsParam() const;
    // The settings of the current model, including values it derived (slope and intercept of "linear").
    TransformationModelSettings getModelParameters() const;
    static std::vector<std::string> getModelTypes() { return TransformationModel::getModelTypes(); }

    double apply(double value) const;
    // Swaps from and to of every data point and refits the model ("linear" without data: inverts the line).
    void invert();

    // Absolute differences |to - from| (or |to - apply(from)|), optionally sorted.
    void getDeviations(std::vector<double>& diffs, bool do_apply = false, bool do_sort = true) const;
    TransformationStatistics getStatistics() const;
    void printSummary(std::ostream& os) const;

    bool operator==(const TransformationDescription& other) const;

  private:
    DataPoints data_;
    std::string model_type_ = "none";
    TransformationModelSettings settings_;
    std::unique_ptr<TransformationModel> model_;
  };
} // namespace Zelvor
