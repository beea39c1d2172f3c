// The RT window along the run from the model's out-of-fold residuals near each RT: narrow where
// the model follows the calibrants, wide where it does not (a line through a curved RT relation
// misses most at the ends of the gradient), instead of one width from all residuals.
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
} // namespace Zelvor::RtWindowProfile
