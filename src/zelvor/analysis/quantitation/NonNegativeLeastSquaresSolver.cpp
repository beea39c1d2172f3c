#include <zelvor/analysis/quantitation/NonNegativeLeastSquaresSolver.h>

#include <zelvor/base/Exception.h>

#include <Eigen/Dense>

#include <cmath>

namespace Zelvor
{
  int NonNegativeLeastSquaresSolver::solve(Matrix<double>& A, const std::vector<double>& b, std::vector<double>& x)
  {
    const Eigen::Index m = static_cast<Eigen::Index>(A.rows());
    const Eigen::Index n = static_cast<Eigen::Index>(A.cols());
    if (static_cast<Eigen::Index>(b.size()) != m)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "NNLS: the matrix has " + std::to_string(m) + " rows but the vector " +
                                         std::to_string(b.size()) + " values");
    }
    Eigen::MatrixXd a(m, n);
    for (Eigen::Index i = 0; i < m; ++i)
      for (Eigen::Index j = 0; j < n; ++j) a(i, j) = A(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
    Eigen::VectorXd rhs(m);
    for (Eigen::Index i = 0; i < m; ++i) rhs(i) = std::isfinite(b[static_cast<std::size_t>(i)]) ? b[static_cast<std::size_t>(i)] : 0.0;

    Eigen::VectorXd solution = Eigen::VectorXd::Zero(n);
    std::vector<bool> passive(static_cast<std::size_t>(n), false);
    const double scale = std::max(1.0, rhs.cwiseAbs().maxCoeff()) * std::max<double>(1.0, a.cwiseAbs().maxCoeff());
    const double tolerance = 1e-12 * scale * static_cast<double>(std::max(m, n));
    const int max_iterations = static_cast<int>(3 * n + 10);
    int status = SOLVED;

    // Solves the unconstrained problem on the passive set; other entries are 0.
    auto passiveSolution = [&]() {
      std::vector<Eigen::Index> columns;
      for (Eigen::Index j = 0; j < n; ++j)
        if (passive[static_cast<std::size_t>(j)]) columns.push_back(j);
      Eigen::VectorXd z = Eigen::VectorXd::Zero(n);
      if (columns.empty()) return z;
      Eigen::MatrixXd sub(m, static_cast<Eigen::Index>(columns.size()));
      for (std::size_t k = 0; k < columns.size(); ++k) sub.col(static_cast<Eigen::Index>(k)) = a.col(columns[k]);
      const Eigen::VectorXd part = sub.colPivHouseholderQr().solve(rhs);
      for (std::size_t k = 0; k < columns.size(); ++k) z(columns[k]) = part(static_cast<Eigen::Index>(k));
      return z;
    };

    for (int outer = 0;; ++outer)
    {
      const Eigen::VectorXd gradient = a.transpose() * (rhs - a * solution);
      Eigen::Index best = -1;
      double best_value = tolerance;
      for (Eigen::Index j = 0; j < n; ++j)
      {
        if (!passive[static_cast<std::size_t>(j)] && gradient(j) > best_value)
        {
          best_value = gradient(j);
          best = j;
        }
      }
      if (best < 0) break;
      if (outer >= max_iterations)
      {
        status = ITERATION_EXCEEDED;
        break;
      }
      passive[static_cast<std::size_t>(best)] = true;

      for (int inner = 0; inner <= max_iterations; ++inner)
      {
        Eigen::VectorXd z = passiveSolution();
        bool feasible = true;
        for (Eigen::Index j = 0; j < n; ++j)
          if (passive[static_cast<std::size_t>(j)] && z(j) <= 0.0) feasible = false;
        if (feasible)
        {
          solution = z;
          break;
        }
        // Step towards z as far as feasibility allows; variables reaching 0 leave the passive set.
        double alpha = 1.0;
        for (Eigen::Index j = 0; j < n; ++j)
        {
          if (passive[static_cast<std::size_t>(j)] && z(j) <= 0.0)
          {
            const double denominator = solution(j) - z(j);
            if (denominator > 0.0) alpha = std::min(alpha, solution(j) / denominator);
          }
        }
        solution += alpha * (z - solution);
        for (Eigen::Index j = 0; j < n; ++j)
        {
          if (passive[static_cast<std::size_t>(j)] && solution(j) <= tolerance)
          {
            passive[static_cast<std::size_t>(j)] = false;
            solution(j) = 0.0;
          }
        }
      }
    }

    x.assign(static_cast<std::size_t>(n), 0.0);
    for (Eigen::Index j = 0; j < n; ++j) x[static_cast<std::size_t>(j)] = std::max(0.0, solution(j));
    return status;
  }
} // namespace Zelvor
