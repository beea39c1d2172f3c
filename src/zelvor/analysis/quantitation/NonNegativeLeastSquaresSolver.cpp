#include <zelvor/analysis/quantitation/NonNegativeLeastSquaresSolver.h>

#include <zelvor/base/Exception.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace Zelvor
{
  namespace
  {
    // Solves G[P,P] z = h[P] on the passive set P by Cholesky in a reused buffer; false when the
    // block is not positive definite (then the caller falls back to a QR of A's columns).
    bool choleskySolve(const Eigen::MatrixXd& gram, const Eigen::VectorXd& h, const std::vector<Eigen::Index>& columns,
                       std::vector<double>& buffer, Eigen::VectorXd& z)
    {
      const std::size_t k = columns.size();
      buffer.assign(k * k, 0.0);
      auto L = [&](std::size_t i, std::size_t j) -> double& { return buffer[i * k + j]; };
      for (std::size_t i = 0; i < k; ++i)
      {
        for (std::size_t j = 0; j <= i; ++j)
        {
          double sum = gram(columns[i], columns[j]);
          for (std::size_t m = 0; m < j; ++m) sum -= L(i, m) * L(j, m);
          if (i == j)
          {
            if (!(sum > 1e-14 * std::max(1.0, gram(columns[i], columns[i])))) return false;
            L(i, i) = std::sqrt(sum);
          }
          else L(i, j) = sum / L(j, j);
        }
      }
      std::vector<double> y(k);
      for (std::size_t i = 0; i < k; ++i)
      {
        double sum = h(columns[i]);
        for (std::size_t m = 0; m < i; ++m) sum -= L(i, m) * y[m];
        y[i] = sum / L(i, i);
      }
      z.setZero();
      for (std::size_t i = k; i-- > 0;)
      {
        double sum = y[i];
        for (std::size_t m = i + 1; m < k; ++m) sum -= L(m, i) * z(columns[m]);
        z(columns[i]) = sum / L(i, i);
      }
      return true;
    }
  } // namespace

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

    // Lawson-Hanson on the normal equations: gradient w = A'b - A'A x.
    const Eigen::MatrixXd gram = a.transpose() * a;
    const Eigen::VectorXd h = a.transpose() * rhs;
    Eigen::VectorXd solution = Eigen::VectorXd::Zero(n);
    Eigen::VectorXd z(n);
    std::vector<bool> passive(static_cast<std::size_t>(n), false);
    std::vector<Eigen::Index> columns;
    std::vector<double> buffer;
    const double scale = std::max(1.0, rhs.cwiseAbs().maxCoeff()) * std::max<double>(1.0, a.cwiseAbs().maxCoeff());
    const double tolerance = 1e-12 * scale * static_cast<double>(std::max(m, n));
    const int max_iterations = static_cast<int>(3 * n + 10);
    int status = SOLVED;

    auto passiveSolution = [&]() {
      columns.clear();
      for (Eigen::Index j = 0; j < n; ++j)
        if (passive[static_cast<std::size_t>(j)]) columns.push_back(j);
      if (columns.empty())
      {
        z.setZero();
        return;
      }
      if (choleskySolve(gram, h, columns, buffer, z)) return;
      Eigen::MatrixXd sub(m, static_cast<Eigen::Index>(columns.size()));
      for (std::size_t k = 0; k < columns.size(); ++k) sub.col(static_cast<Eigen::Index>(k)) = a.col(columns[k]);
      const Eigen::VectorXd part = sub.colPivHouseholderQr().solve(rhs);
      z.setZero();
      for (std::size_t k = 0; k < columns.size(); ++k) z(columns[k]) = part(static_cast<Eigen::Index>(k));
    };

    for (int outer = 0;; ++outer)
    {
      const Eigen::VectorXd gradient = h - gram * solution;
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
        passiveSolution();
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
