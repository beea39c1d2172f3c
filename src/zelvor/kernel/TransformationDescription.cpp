/*
 * Keeps a set of from/to data points and a model fitted to them, and maps values through that
 * model. Construction, copying, setDataPoints, fitModel and invert each build model_ through
 * TransformationModel::create from data_, model_type_ and settings_, so those three fields define
 * the transformation and model_ is derived from them. Settings are held as a text map and
 * converted to and from typed Param trees only at the Param overloads. The statistics and summary
 * compare each point's to value against its from value, once raw and once passed through the
 * model.
 */
#include <zelvor/kernel/TransformationDescription.h>

#include <zelvor/base/Param.h>
#include <zelvor/base/StringUtils.h>

#include <algorithm>
#include <cmath>
#include <ostream>

namespace Zelvor
{
  // model_ holds a "none" model from the start, built without data or settings, so apply can be
  // called on a fresh object.
  TransformationDescription::TransformationDescription() : model_(TransformationModel::create("none", {}, {})) {}

  // The points are stored but not fitted; the model stays "none" until fitModel.
  TransformationDescription::TransformationDescription(const DataPoints& data) : TransformationDescription() { data_ = data; }

  // Delegates first so model_ exists before operator= replaces it.
  TransformationDescription::TransformationDescription(const TransformationDescription& other) : TransformationDescription()
  {
    *this = other;
  }

  TransformationDescription& TransformationDescription::operator=(const TransformationDescription& other)
  {
    if (this == &other) return *this;
    data_ = other.data_;
    model_type_ = other.model_type_;
    settings_ = other.settings_;
    // Refitting gives an identical model: the fit is deterministic in data and settings.
    model_ = TransformationModel::create(model_type_, data_, settings_);
    return *this;
  }

  TransformationDescription::~TransformationDescription() = default;

  // Type and settings are reset along with the model, so a later copy or invert refits "none" and
  // does not bring back the old fit.
  void TransformationDescription::setDataPoints(const DataPoints& data)
  {
    data_ = data;
    model_type_ = "none";
    settings_.clear();
    model_ = TransformationModel::create("none", {}, {});
  }

  void TransformationDescription::setDataPoints(const std::vector<std::pair<double, double>>& data)
  {
    DataPoints points;
    points.reserve(data.size());
    // Each pair becomes a point whose third member is value-initialised.
    for (const auto& [from, to] : data) points.push_back({from, to, {}});
    setDataPoints(points);
  }

  void TransformationDescription::fitModel(const std::string& model_type, const TransformationModelSettings& settings)
  {
    // Works on a copy, so the caller's settings stay as they were.
    TransformationModelSettings inputs = settings;
    // Slope and intercept of "linear" are results of a fit to data; only without data are they inputs.
    if (model_type == "linear" && !data_.empty())
    {
      inputs.erase("slope");
      inputs.erase("intercept");
    }
    // create runs before any field changes, so if it throws, data, type, settings and model all
    // keep their old values.
    model_ = TransformationModel::create(model_type, data_, inputs);
    model_type_ = model_type;
    settings_ = std::move(inputs);
  }

  namespace
  {
    // Text settings as typed values: integers, then doubles, else text.
    ParamValue typedValue(const std::string& text)
    {
      std::int64_t integer = 0;
      // Integers are tried first, so "5" stays an integer rather than becoming 5.0; "0.5" becomes
      // a double and "abc" text.
      if (StringUtils::tryToInt64(text, integer)) return ParamValue(static_cast<long long>(integer));
      double number = 0.0;
      if (StringUtils::tryToDouble(text, number)) return ParamValue(number);
      return ParamValue(text);
    }

    Param toParam(const TransformationModelSettings& settings)
    {
      Param param;
      for (const auto& [key, value] : settings) param.setValue(key, typedValue(value));
      return param;
    }
  } // namespace

  void TransformationDescription::fitModel(const std::string& model_type, const Param& parameters)
  {
    TransformationModelSettings settings;
    // Each entry goes in as text under its full name; toParam restores types when settings are
    // read back.
    for (auto it = parameters.begin(); it != parameters.end(); ++it) settings[it.getName()] = it->value.toString(true);
    fitModel(model_type, settings);
  }

  Param TransformationDescription::getDefaultParameters(const std::string& model_type)
  {
    return toParam(TransformationModel::getDefaultSettings(model_type));
  }

  Param TransformationDescription::getModelParametersAsParam() const { return toParam(getModelParameters()); }

  // Read from the fitted model, so the result includes values it derived rather than just
  // settings_.
  TransformationModelSettings TransformationDescription::getModelParameters() const { return model_->getSettings(); }

  double TransformationDescription::apply(double value) const { return model_->evaluate(value); }

  void TransformationDescription::invert()
  {
    for (auto& point : data_) std::swap(point.first, point.second);
    // A data-free linear model y = slope*x + intercept is inverted algebraically to x = y/slope -
    // intercept/slope; slope 2 and intercept 4 become 0.5 and -2.
    if (model_type_ == "linear" && data_.empty())
    {
      TransformationModelSettings settings = model_->getSettings();
      const double slope = TransformationModel::settingAsDouble(settings, "slope");
      const double intercept = TransformationModel::settingAsDouble(settings, "intercept");
      settings["slope"] = TransformationModel::formatNumber(1.0 / slope);
      settings["intercept"] = TransformationModel::formatNumber(-intercept / slope);
      settings_ = settings;
    }
    // Every other type, and "linear" with data, is refit to the swapped points with unchanged
    // settings.
    model_ = TransformationModel::create(model_type_, data_, settings_);
  }

  void TransformationDescription::getDeviations(std::vector<double>& diffs, bool do_apply, bool do_sort) const
  {
    // diffs is cleared first, so a vector can be reused between calls.
    diffs.clear();
    diffs.reserve(data_.size());
    for (const auto& point : data_)
    {
      const double from = do_apply ? apply(point.first) : point.first;
      diffs.push_back(std::fabs(point.second - from));
    }
    if (do_sort) std::sort(diffs.begin(), diffs.end());
  }

  TransformationDescription::TransformationStatistics TransformationDescription::getStatistics() const
  {
    TransformationStatistics stats;
    // With no data the ranges stay 0 and both percentile maps stay empty.
    if (data_.empty()) return stats;
    stats.xmin = stats.xmax = data_.front().first;
    stats.ymin = stats.ymax = data_.front().second;
    for (const auto& point : data_)
    {
      stats.xmin = std::min(stats.xmin, point.first);
      stats.xmax = std::max(stats.xmax, point.first);
      stats.ymin = std::min(stats.ymin, point.second);
      stats.ymax = std::max(stats.ymax, point.second);
    }
    auto percentile = [](const std::vector<double>& sorted, std::size_t percent) {
      // Nearest rank: the smallest value with at least percent% of the values at or below it.
      std::size_t rank = std::size_t(std::ceil(percent / 100.0 * sorted.size()));
      // With 7 sorted values, 50% gives rank ceil(3.5) = 4, the 4th smallest, and 100% gives the
      // largest. The clamp lifts 0% to rank 1; the earlier return on empty data keeps size at
      // least 1.
      rank = std::clamp<std::size_t>(rank, 1, sorted.size());
      return sorted[rank - 1];
    };
    std::vector<double> before, after;
    // before measures |to - from|, after measures |to - apply(from)|; both are sorted, as
    // percentile requires.
    getDeviations(before, false, true);
    getDeviations(after, true, true);
    for (std::size_t p : stats.percents)
    {
      stats.percentiles_before[p] = percentile(before, p);
      stats.percentiles_after[p] = percentile(after, p);
    }
    return stats;
  }

  void TransformationDescription::printSummary(std::ostream& os) const
  {
    os << "Number of data points (x/y pairs): " << data_.size() << "\n";
    // Without data only the count is printed.
    if (data_.empty()) return;
    TransformationStatistics stats = getStatistics();
    os << "Data range (x): " << stats.xmin << " to " << stats.xmax << "\nData range (y): " << stats.ymin << " to " << stats.ymax
       << "\nModel: " << model_type_ << "\nSummary of x/y deviations before/after transformation:\n";
    for (std::size_t p : stats.percents)
    {
      os << "- " << p << "% of data points within (+/-)" << stats.percentiles_before[p] << " / " << stats.percentiles_after[p]
         << "\n";
    }
    os << std::flush;
  }

  bool TransformationDescription::operator==(const TransformationDescription& other) const
  {
    // Compares the parameters the models report, derived values included, rather than the stored
    // settings_.
    return data_ == other.data_ && model_type_ == other.model_type_ && getModelParameters() == other.getModelParameters();
  }
} // namespace Zelvor
