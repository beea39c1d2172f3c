// One peak of a spectrum: m/z and intensity.
#pragma once

namespace Zelvor
{
  // Position accessors alias the m/z accessors, so code that works on a generic position reads and
  // writes the same mz_ member.
  class Peak1D
  {
  public:
    using CoordinateType = double;
    using IntensityType = float;

    Peak1D() = default;
    Peak1D(double mz, float intensity) : mz_(mz), intensity_(intensity) {}

    double getMZ() const { return mz_; }
    void setMZ(double mz) { mz_ = mz; }
    double getPos() const { return mz_; }
    void setPos(double mz) { mz_ = mz; }
    float getIntensity() const { return intensity_; }
    void setIntensity(float intensity) { intensity_ = intensity; }

    // Compares m/z and intensity exactly, with no tolerance.
    bool operator==(const Peak1D& other) const = default;

    // Compares only m/z and ignores intensity; the mixed overloads let std::lower_bound or
    // std::upper_bound search an m/z-sorted peak vector with a bare m/z value.
    struct PositionLess
    {
      bool operator()(const Peak1D& a, const Peak1D& b) const { return a.mz_ < b.mz_; }
      bool operator()(const Peak1D& a, double b) const { return a.mz_ < b; }
      bool operator()(double a, const Peak1D& b) const { return a < b.mz_; }
    };

  private:
    double mz_ = 0.0;
    float intensity_ = 0.0f;
  };
} // namespace Zelvor
