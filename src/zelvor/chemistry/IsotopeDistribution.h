// An isotope distribution: peaks of (mass, probability), sorted by mass.
#pragma once

#include <cstddef>
#include <vector>

namespace Zelvor
{
  struct IsotopePeak
  {
    double mz = 0.0;        // mass (or m/z once divided by a charge)
    double intensity = 0.0; // probability; sums to 1 when normalised
    double getMZ() const { return mz; }
    double getIntensity() const { return intensity; }
    double getPosition() const { return mz; }
  };

  class IsotopeDistribution
  {
  public:
    using ContainerType = std::vector<IsotopePeak>;

    IsotopeDistribution() = default;
    explicit IsotopeDistribution(ContainerType peaks) : peaks_(std::move(peaks)) {}

    const ContainerType& getContainer() const { return peaks_; }
    void set(ContainerType peaks) { peaks_ = std::move(peaks); }
    void clear() { peaks_.clear(); }
    std::size_t size() const { return peaks_.size(); }
    bool empty() const { return peaks_.empty(); }
    const IsotopePeak& operator[](std::size_t i) const { return peaks_[i]; }
    IsotopePeak& operator[](std::size_t i) { return peaks_[i]; }
    ContainerType::const_iterator begin() const { return peaks_.begin(); }
    ContainerType::const_iterator end() const { return peaks_.end(); }

    // Scales the intensities to sum 1 (no-op when they sum to 0).
    void renormalize();
    // Removes trailing and leading peaks below `cutoff` (intensity).
    void trimRight(double cutoff);
    void trimLeft(double cutoff);
    // Keeps at most `n` peaks from the lightest.
    void truncate(std::size_t n);
    // Scales so that the tallest peak is 1.
    void normalizeToMax();

    double getMin() const;
    double getMax() const;
    // Intensity-weighted mean mass.
    double averageMass() const;
    // The tallest peak (first one on ties); throws Exception::Precondition when empty.
    const IsotopePeak& getMostAbundant() const;

    bool operator==(const IsotopeDistribution& rhs) const;

  private:
    ContainerType peaks_;
  };
} // namespace Zelvor
