// Non-negative least squares: x >= 0 minimising ||A x - b|| (Lawson-Hanson active set).
#pragma once

#include <zelvor/kernel/Matrix.h>

#include <vector>

namespace Zelvor
{
  class NonNegativeLeastSquaresSolver
  {
  public:
    enum Status
    {
      SOLVED = 1,
      ITERATION_EXCEEDED = 2
    };

    // A is m x n, b has m values; x receives n values. Non-finite values of b count as 0.
    // Throws Exception::IllegalArgument when the sizes do not fit.
    static int solve(Matrix<double>& A, const std::vector<double>& b, std::vector<double>& x);
  };
} // namespace Zelvor
