// The RT window along the run from the out-of-fold residuals near each RT: narrow where the
// calibrants scatter little, wide where they scatter much, instead of one width from all
// residuals; and where the window is centred when the model misses the calibrants' relation.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace Zelvor::RtWindowProfile
{
  // Calibrants nearest in expected RT whose residuals set the window at a calibrant.
  constexpr std::size_t NEIGHBOURS = 15;

  // (expected RT, full width) nodes by ascending RT, one per calibrant: the width that covers the
  // `quantile` of the absolute residuals of its NEIGHBOURS nearest calibrants (itself included),
  // `factor` times on each side, at least `floor`. `expected_rt` and `residuals` are per calibrant.
  std::vector<std::pair<double, double>> fromResiduals(const std::vector<double>& expected_rt,
                                                       const std::vector<double>& residuals, double quantile,
                                                       double factor, double floor);

  // (expected RT, offset) nodes by ascending RT, one per calibrant: where the window's centre lies
  // from the expected RT. `expected_rt` and `offsets` are per calibrant.
  std::vector<std::pair<double, double>> centreOffsets(const std::vector<double>& expected_rt,
                                                       const std::vector<double>& offsets);
} // namespace Zelvor::RtWindowProfile
