/*
 * Scores how well observed fragment areas match library intensities while letting the single worst
 * fragment go, and gives the median of per-pair values. The dot product keeps running sums, so
 * leaving one fragment out is just a subtraction.
 */
#include <zelvor/analysis/dia/scoring/RobustAgreement.h>

#include <zelvor/base/Median.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Zelvor
{
  double RobustAgreement::leaveOneOutDotProduct(const std::vector<double>& observed, const std::vector<double>& library)
  {
    const std::size_t n = std::min(observed.size(), library.size());
    std::vector<double> x(n), y(n);
    double dot = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
      // Negative inputs are clipped to 0 before the square root, so they add nothing instead of
      // producing NaN.
      x[i] = std::sqrt(std::max(observed[i], 0.0));
      y[i] = std::sqrt(std::max(library[i], 0.0));
      dot += x[i] * y[i];
      xx += x[i] * x[i];
      yy += y[i] * y[i];
    }
    const auto cosine = [](double d, double a, double b) { return a > 0 && b > 0 ? d / std::sqrt(a * b) : 0.0; };
    double best = cosine(dot, xx, yy);
    // With two fragments, leaving one out leaves a single pair whose cosine is 1 whenever both
    // values are positive, so the plain cosine is returned instead.
    if (n < 3) return best;
    // Reset so that the full-set cosine does not compete: from three fragments on, the result is
    // the best leave-one-out value only.
    best = 0.0;
    for (std::size_t i = 0; i < n; ++i)
      best = std::max(best, cosine(dot - x[i] * y[i], xx - x[i] * x[i], yy - y[i] * y[i]));
    return best;
  }

  double RobustAgreement::median(std::vector<double> values) { return Zelvor::median(std::move(values), 0.0); }
} // namespace Zelvor
