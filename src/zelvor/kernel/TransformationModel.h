// Retention-time transformation models fitted to pairs of (from, to) values.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  // One pair of corresponding values, with an optional note (for example a peptide sequence).
  struct TransformationDataPoint
  {
    double first = 0.0;
    double second = 0.0;
    std::string note;

    bool operator==(const TransformationDataPoint& other) const = default;
  };

  // Named settings of a model. Values are kept as text; numbers use the shortest exact
  // decimal form. The order of names is the order of the map.
  using TransformationModelSettings = std::map<std::string, std::string>;

  // A fitted model: maps a value of the "from" scale to the "to" scale.
  class TransformationModel
  {
  public:
    virtual ~TransformationModel() = default;
    virtual double evaluate(double value) const = 0;
    // The settings the model was fitted with, completed by its defaults.
    const TransformationModelSettings& getSettings() const { return settings_; }

    // Model types: "none", "identity", "linear", "b_spline", "lowess", "interpolated".
    static std::vector<std::string> getModelTypes();
    // Defaults of a model type (empty for "none" and "identity"). Throws IllegalArgument for an unknown type.
    static TransformationModelSettings getDefaultSettings(const std::string& type);
    // Fits a model of the given type. Unknown types throw IllegalArgument; too few points for the
    // model throw Precondition... except "linear" which falls back as described in its settings.
    static std::unique_ptr<TransformationModel> create(const std::string& type,
                                                       const std::vector<TransformationDataPoint>& data,
                                                       const TransformationModelSettings& settings);

    // Helpers for settings values.
    static double settingAsDouble(const TransformationModelSettings& settings, const std::string& key);
    static std::string settingAsString(const TransformationModelSettings& settings, const std::string& key);
    // "true" or "false"; any other text is an error.
    static bool settingAsFlag(const TransformationModelSettings& settings, const std::string& key);
    static std::string formatNumber(double value);

  protected:
    TransformationModelSettings settings_;
  };
} // namespace Zelvor
