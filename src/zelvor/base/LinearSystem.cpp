/*
 * Solves a x = b through Eigen's fully pivoted LU, viewing the caller's vectors in place;
 * non-finite input, a singular matrix or a non-finite solution yields an empty optional.
 */
#include <zelvor/base/LinearSystem.h>

#include <zelvor/base/Exception.h>

#include <Eigen/Dense>

#include <cmath>

namespace Zelvor::Math
{
  std::optional<std::vector<double>> solveLinearSystem(const std::vector<double>& a, const std::vector<double>& b)
  {
    const auto n = static_cast<Eigen::Index>(b.size());
    if (a.size() != b.size() * b.size())
    {
      throw Exception::InvalidSize(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "A linear system needs an n x n matrix.");
    }
    // Row-major view: entry (i, j) is a[i * n + j], so 3 values in b require 9 in a.
    const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> matrix(a.data(), n, n);
    const Eigen::Map<const Eigen::VectorXd> rhs(b.data(), n);
    if (!matrix.allFinite() || !rhs.allFinite()) return std::nullopt;
    const Eigen::FullPivLU<Eigen::MatrixXd> lu(matrix);
    if (!lu.isInvertible()) return std::nullopt;
    const Eigen::VectorXd x = lu.solve(rhs);
    if (!x.allFinite()) return std::nullopt;
    return std::vector<double>(x.data(), x.data() + n);
  }
} // namespace Zelvor::Math
