// One point of a chromatogram: retention time (seconds) and intensity.
#pragma once

namespace Zelvor
{
  class ChromatogramPeak
  {
  public:
    ChromatogramPeak() = default;
    ChromatogramPeak(double rt, double intensity) : rt_(rt), intensity_(intensity) {}

    double getRT() const { return rt_; }
    void setRT(double rt) { rt_ = rt; }
    // Returns the retention time, the peak's only position.
    double getPos() const { return rt_; }
    double getIntensity() const { return intensity_; }
    void setIntensity(double intensity) { intensity_ = intensity; }

    bool operator==(const ChromatogramPeak& other) const = default;

    // Orders peaks by retention time alone. The mixed overloads let lower_bound or upper_bound
    // search a sorted chromatogram with a bare RT, e.g. lower_bound with 12.5 finds the first peak
    // at RT 12.5 or later.
    struct PositionLess
    {
      bool operator()(const ChromatogramPeak& a, const ChromatogramPeak& b) const { return a.rt_ < b.rt_; }
      bool operator()(const ChromatogramPeak& a, double b) const { return a.rt_ < b; }
      bool operator()(double a, const ChromatogramPeak& b) const { return a < b.rt_; }
    };

  private:
    double rt_ = 0.0;
    double intensity_ = 0.0;
  };
} // namespace Zelvor
