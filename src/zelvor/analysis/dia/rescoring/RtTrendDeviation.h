// RT deviation of peak groups from their run's own RT trend rather than from the calibration's
// model: the trend runs through the confident peak groups, so a run whose RT relation the model
// follows only roughly (a line through a curve) does not make curvature look like error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zelvor::RtTrendDeviation
{
  // One peak group: its run, its precursor, the RT the calibration expected and its apex RT.
  struct PeakGroupRt
  {
    std::int64_t run = 0;
    std::int64_t precursor = 0;
    double expected_rt = 0.0;
    double apex_rt = 0.0;
  };

  struct TrendConfig
  {
    // Confident peak groups nearest in expected RT whose median offset is the trend at a point.
    std::size_t neighbours = 31;
    // A run with fewer confident peak groups keeps the model's deviation.
    std::size_t min_confident = 50;
  };

  // |apex - expected - local trend offset| of every peak group. The trend at a peak group is the
  // median apex-minus-expected offset of the `neighbours` confident peak groups of its run nearest
  // in expected RT, those of its own precursor left out (so a confident peak group does not set
  // its own trend). `confident` indexes `rows`. NaN where the apex or expected RT is missing.
  std::vector<double> deviations(const std::vector<PeakGroupRt>& rows, const std::vector<std::size_t>& confident,
                                 const TrendConfig& config = {});

  // How much closer the trend must follow the confident peak groups than the model to be worth
  // weighing: where the model already follows the run, the trend only adds its own noise.
  constexpr double MIN_GAIN = 1.2;

  // Whether the confident peak groups' median deviation from the trend (`deviations`, per row)
  // is at most 1 / MIN_GAIN of their median deviation from the model.
  bool followsBetter(const std::vector<PeakGroupRt>& rows, const std::vector<std::size_t>& confident,
                     const std::vector<double>& deviations);
} // namespace Zelvor::RtTrendDeviation
