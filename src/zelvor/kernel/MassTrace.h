// Peaks of one ion over consecutive spectra, in retention-time order, with their smoothed intensities.
#pragma once

#include <zelvor/kernel/Peak2D.h>

#include <cstddef>
#include <vector>

namespace Zelvor
{
  class MassTrace
  {
  public:
    MassTrace() = default;
    // The peaks must be ordered by retention time.
    explicit MassTrace(std::vector<Peak2D> peaks);

    std::size_t size() const { return peaks_.size(); }
    const std::vector<Peak2D>& getPeaks() const { return peaks_; }
    const Peak2D& operator[](std::size_t i) const { return peaks_[i]; }

    // Intensity-weighted mean m/z (plain mean when every intensity is 0).
    double getCentroidMZ() const;
    // Mean retention-time step between the peaks; 0 with fewer than two peaks or when all share one RT.
    double getAverageMS1CycleTime() const;

    // One smoothed intensity per peak (empty until set).
    const std::vector<double>& getSmoothedIntensities() const { return smoothed_; }
    // Throws IllegalArgument unless there is one value per peak.
    void setSmoothedIntensities(std::vector<double> intensities);

  private:
    std::vector<Peak2D> peaks_;
    std::vector<double> smoothed_;
  };
} // namespace Zelvor
