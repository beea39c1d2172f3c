/*
 * Computes the area, height and apex of the chromatogram points whose RT lies in [left, right]. It
 * walks the points once in chromatogram order, collecting them and tracking the highest point. It
 * then applies the rule named by the "integration_type" parameter.
 */
#include <zelvor/analysis/quantitation/PeakIntegrator.h>

#include <zelvor/base/Exception.h>

#include <vector>

namespace Zelvor
{
  PeakIntegrator::PeakIntegrator() : DefaultParamHandler("PeakIntegrator")
  {
    defaults_.setValue("integration_type", "intensity_sum", "How the area is computed: sum of intensities, trapezoidal or Simpson's rule.");
    // Only these three values are accepted; integratePeak applies the trapezoidal rule for any
    // value other than "intensity_sum" or "simpson".
    defaults_.setValidStrings("integration_type", {"intensity_sum", "trapezoid", "simpson"});
    defaultsToParam_();
  }

  PeakIntegrator::PeakArea PeakIntegrator::integratePeak(const MSChromatogram& chromatogram, double left, double right) const
  {
    if (left > right)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Integration range starts (" + std::to_string(left) + ") after it ends (" + std::to_string(right) + ").");
    }
    std::vector<double> x, y;
    PeakArea result;
    for (const auto& point : chromatogram)
    {
      if (point.getRT() < left || point.getRT() > right) continue;
      x.push_back(point.getRT());
      y.push_back(point.getIntensity());
      // The first point in range always sets height and apex, and later points replace them only
      // when strictly higher, so the earliest of equal maxima wins. An empty range leaves area,
      // height and apex at 0.
      if (x.size() == 1 || point.getIntensity() > result.height)
      {
        result.height = point.getIntensity();
        result.apex_pos = point.getRT();
      }
    }
    const std::string type = param_.getValue("integration_type").toString();
    const std::size_t n = x.size();
    if (type == "intensity_sum")
    {
      // The plain sum ignores RT spacing, so its unit differs from the two integration rules.
      for (double v : y) result.area += v;
      return result;
    }
    std::size_t i = 0;
    if (type == "simpson")
    {
      // Pairs of intervals with unequal widths h0, h1.
      for (; i + 2 < n; i += 2)
      {
        // Simpson's weights for unequal widths: with h0 = h1 = 1 the formula below reduces to (y0
        // + 4*y1 + y2) / 3. A non-positive width (repeated or unsorted RT) falls back to two
        // trapezoids so that no division by zero occurs.
        const double h0 = x[i + 1] - x[i], h1 = x[i + 2] - x[i + 1];
        if (h0 <= 0.0 || h1 <= 0.0)
        {
          result.area += 0.5 * h0 * (y[i] + y[i + 1]) + 0.5 * h1 * (y[i + 1] + y[i + 2]);
          continue;
        }
        const double sum = h0 + h1;
        result.area += sum / 6.0 * ((2.0 - h1 / h0) * y[i] + sum * sum / (h0 * h1) * y[i + 1] + (2.0 - h0 / h1) * y[i + 2]);
      }
    }
    // Finishes the interval Simpson left over (n = 4: points 0..2 by Simpson, 2..3 here), or
    // integrates every interval for "trapezoid". Fewer than two points give area 0.
    for (; i + 1 < n; ++i) result.area += 0.5 * (x[i + 1] - x[i]) * (y[i] + y[i + 1]);
    return result;
  }
} // namespace Zelvor
