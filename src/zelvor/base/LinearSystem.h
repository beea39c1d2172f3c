// Square linear systems, solved on Eigen. One rule decides singularity everywhere: a matrix is
// singular when a pivot of its fully pivoted LU decomposition is at most its size times the
// machine epsilon times the largest pivot (or when every entry is zero).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace Zelvor::Math
{
  // x with a x = b, for the n x n matrix `a` in row-major order and the n values `b`; nothing
  // when `a` is singular or a value is not finite.
  std::optional<std::vector<double>> solveLinearSystem(const std::vector<double>& a, const std::vector<double>& b);
} // namespace Zelvor::Math
