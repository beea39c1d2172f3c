/*
 * Solves non-negative least squares with the Lawson-Hanson active-set method on the normal
 * equations. A'A and A'b are built once per call. The outer loop then moves the free variable with
 * the largest positive gradient into the passive set, and the inner loop solves the unconstrained
 * problem on that set, stepping back whenever a passive variable would turn non-positive. Each
 * passive solve tries the Gram block first and falls back to a QR of A's passive columns. All
 * buffers sit in one thread-local workspace shared by the helpers.
 */
#include <zelvor/analysis/quantitation/NonNegativeLeastSquaresSolver.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/LinearSystem.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace Zelvor
{
  namespace
  {
    // Buffers of one thread, reused from call to call (the solver runs once per spectrum).
    struct Workspace
    {
      std::vector<double> a, rhs, gram, h, solution, z, gradient, block, y;
      std::vector<char> passive;
      std::vector<std::size_t> columns;
    };

    // Solves G[P,P] z = h[P] on the passive set P (the normal equations); false when the block
    // is singular (then the caller falls back to a QR of A's columns).
    bool normalSolve(Workspace& w, std::size_t n)
    {
      const std::size_t k = w.columns.size();
      w.block.resize(k * k);
      w.y.resize(k);
      for (std::size_t i = 0; i < k; ++i)
      {
        for (std::size_t j = 0; j < k; ++j) w.block[i * k + j] = w.gram[w.columns[i] * n + w.columns[j]];
        w.y[i] = w.h[w.columns[i]];
      }
      const auto part = Math::solveLinearSystem(w.block, w.y);
      if (!part) return false;
      std::fill(w.z.begin(), w.z.end(), 0.0);
      for (std::size_t i = 0; i < k; ++i) w.z[w.columns[i]] = (*part)[i];
      return true;
    }

    // Least-squares solve on only the passive columns of A against rhs; column pivoting lets it
    // cope with the rank-deficient blocks that made normalSolve fail, and z stays zero outside the
    // passive set.
    void qrSolve(Workspace& w, std::size_t m, std::size_t n)
    {
      Eigen::MatrixXd sub(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(w.columns.size()));
      for (std::size_t k = 0; k < w.columns.size(); ++k)
        for (std::size_t i = 0; i < m; ++i) sub(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(k)) = w.a[i * n + w.columns[k]];
      const Eigen::Map<const Eigen::VectorXd> rhs(w.rhs.data(), static_cast<Eigen::Index>(m));
      const Eigen::VectorXd part = sub.colPivHouseholderQr().solve(rhs);
      std::fill(w.z.begin(), w.z.end(), 0.0);
      for (std::size_t k = 0; k < w.columns.size(); ++k) w.z[w.columns[k]] = part(static_cast<Eigen::Index>(k));
    }
  } // namespace

  int NonNegativeLeastSquaresSolver::solve(Matrix<double>& A, const std::vector<double>& b, std::vector<double>& x)
  {
    const std::size_t m = A.rows();
    const std::size_t n = A.cols();
    if (b.size() != m)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "NNLS: the matrix has " + std::to_string(m) + " rows but the vector " +
                                         std::to_string(b.size()) + " values");
    }
    thread_local Workspace w;
    w.a.assign(A.data().begin(), A.data().end());
    w.rhs.resize(m);
    // Non-finite targets become 0 so that h, the gradients and the tolerance stay finite.
    for (std::size_t i = 0; i < m; ++i) w.rhs[i] = std::isfinite(b[i]) ? b[i] : 0.0;

    // Lawson-Hanson on the normal equations: gradient = A'b - A'A x.
    w.gram.assign(n * n, 0.0);
    w.h.assign(n, 0.0);
    // Both maxima start at 1, so the tolerance never drops below 1e-12 * max(m, n); with m = 4, n
    // = 3 and all entries at most 1 it is 4e-12.
    double max_a = 1.0, max_b = 1.0;
    for (std::size_t i = 0; i < m; ++i)
    {
      max_b = std::max(max_b, std::fabs(w.rhs[i]));
      for (std::size_t j = 0; j < n; ++j)
      {
        const double aij = w.a[i * n + j];
        max_a = std::max(max_a, std::fabs(aij));
        w.h[j] += aij * w.rhs[i];
        // Only the lower triangle (k <= j) is accumulated, halving the work; the loop after this
        // one mirrors it into the upper triangle.
        for (std::size_t k = 0; k <= j; ++k) w.gram[j * n + k] += aij * w.a[i * n + k];
      }
    }
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t k = 0; k < j; ++k) w.gram[k * n + j] = w.gram[j * n + k];

    w.solution.assign(n, 0.0);
    w.z.assign(n, 0.0);
    w.gradient.assign(n, 0.0);
    w.passive.assign(n, 0);
    const double tolerance = 1e-12 * max_a * max_b * static_cast<double>(std::max(m, n));
    // With n = 3 this allows 19 variable entries before giving up with ITERATION_EXCEEDED; the
    // inner loop is capped separately at 20 passes per entry.
    const int max_iterations = static_cast<int>(3 * n + 10);
    int status = SOLVED;

    auto passiveSolution = [&]() {
      w.columns.clear();
      for (std::size_t j = 0; j < n; ++j)
        if (w.passive[j]) w.columns.push_back(j);
      if (!normalSolve(w, n)) qrSolve(w, m, n);
    };

    for (int outer = 0;; ++outer)
    {
      // best == n means no free variable has a gradient above the tolerance, which ends the loop
      // with SOLVED; with n = 0 this happens at once and x comes back empty.
      std::size_t best = n;
      double best_value = tolerance;
      for (std::size_t j = 0; j < n; ++j)
      {
        double g = w.h[j];
        for (std::size_t k = 0; k < n; ++k) g -= w.gram[j * n + k] * w.solution[k];
        if (!w.passive[j] && g > best_value)
        {
          best_value = g;
          best = j;
        }
      }
      if (best == n) break;
      if (outer >= max_iterations)
      {
        status = ITERATION_EXCEEDED;
        break;
      }
      w.passive[best] = 1;

      for (int inner = 0; inner <= max_iterations; ++inner)
      {
        passiveSolution();
        bool feasible = true;
        for (std::size_t j = 0; j < n; ++j)
          if (w.passive[j] && w.z[j] <= 0.0) feasible = false;
        if (feasible)
        {
          w.solution = w.z;
          break;
        }
        // Step towards z as far as feasibility allows; variables reaching 0 leave the passive set.
        double alpha = 1.0;
        // alpha is the largest fraction of the step to z that keeps every passive variable
        // non-negative: solution 0.4 and z -0.1 give 0.4 / 0.5 = 0.8.
        for (std::size_t j = 0; j < n; ++j)
        {
          if (w.passive[j] && w.z[j] <= 0.0)
          {
            const double denominator = w.solution[j] - w.z[j];
            if (denominator > 0.0) alpha = std::min(alpha, w.solution[j] / denominator);
          }
        }
        for (std::size_t j = 0; j < n; ++j) w.solution[j] += alpha * (w.z[j] - w.solution[j]);
        for (std::size_t j = 0; j < n; ++j)
        {
          // Variables pushed to the tolerance or below are zeroed and leave the passive set, so
          // the next passiveSolution works on fewer columns.
          if (w.passive[j] && w.solution[j] <= tolerance)
          {
            w.passive[j] = 0;
            w.solution[j] = 0.0;
          }
        }
      }
    }

    x.assign(n, 0.0);
    // Clamping removes tiny negative values that rounding may leave.
    for (std::size_t j = 0; j < n; ++j) x[j] = std::max(0.0, w.solution[j]);
    return status;
  }
} // namespace Zelvor
