// One element of a consensus feature: the feature it stands for (by map index and unique id) and its values.
#pragma once

#include <cstdint>

namespace Zelvor
{
  class BaseFeature;

  class FeatureHandle
  {
  public:
    FeatureHandle() = default;
    FeatureHandle(std::uint64_t map_index, std::uint64_t unique_id, double rt, double mz, double intensity, int charge = 0)
      : map_index_(map_index), unique_id_(unique_id), rt_(rt), mz_(mz), intensity_(intensity), charge_(charge)
    {
    }
    // A handle of a feature: copies its position, intensity, charge, width and unique id.
    FeatureHandle(std::uint64_t map_index, const BaseFeature& feature);

    std::uint64_t getMapIndex() const { return map_index_; }
    void setMapIndex(std::uint64_t i) { map_index_ = i; }
    std::uint64_t getUniqueId() const { return unique_id_; }
    void setUniqueId(std::uint64_t id) { unique_id_ = id; }
    double getRT() const { return rt_; }
    void setRT(double rt) { rt_ = rt; }
    double getMZ() const { return mz_; }
    void setMZ(double mz) { mz_ = mz; }
    double getIntensity() const { return intensity_; }
    void setIntensity(double i) { intensity_ = i; }
    int getCharge() const { return charge_; }
    void setCharge(int c) { charge_ = c; }
    double getWidth() const { return width_; }
    void setWidth(double w) { width_ = w; }

    bool operator==(const FeatureHandle& other) const = default;

    // Orders handles by map index, then unique id (the order of a consensus feature's handle set).
    struct IndexLess
    {
      bool operator()(const FeatureHandle& a, const FeatureHandle& b) const
      {
        return a.map_index_ < b.map_index_ || (a.map_index_ == b.map_index_ && a.unique_id_ < b.unique_id_);
      }
    };

  private:
    std::uint64_t map_index_ = 0;
    std::uint64_t unique_id_ = 0;
    double rt_ = 0.0;
    double mz_ = 0.0;
    double intensity_ = 0.0;
    int charge_ = 0;
    double width_ = 0.0;
  };
} // namespace Zelvor
