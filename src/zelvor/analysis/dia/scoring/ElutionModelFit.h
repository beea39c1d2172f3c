// Fit of an exponentially modified Gaussian (EMG) elution profile to a peak group's summed
// fragment trace by damped least squares (Levenberg-Marquardt, numeric derivatives), for at most
// a given number of iterations. Its fit quality (coefficient of determination of the fitted
// profile over the peak group, 1 = perfect, at most 1) says how much the peak group looks like
// one eluting compound.
#pragma once

#include <cstddef>
#include <vector>

namespace Zelvor
{
  class ElutionModelFit
  {
  public:
    struct Model
    {
      double height = 0.0, mean = 0.0, sigma = 1.0, tau = 1.0; // tau: the exponential's time constant (s)
      double value(double t) const;
    };

    struct Result
    {
      Model model;
      double r_squared = 0.0;
      int iterations = 0;
    };

    // Fits over the points [from, to]; r_squared 0 for fewer than 4 points or a flat trace.
    static Result fit(const std::vector<double>& rt, const std::vector<double>& intensity, std::size_t from,
                      std::size_t to, int max_iteration);
  };
} // namespace Zelvor
