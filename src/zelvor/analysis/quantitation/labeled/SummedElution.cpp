/*
 * Sums each isotope trace of a channel over an inclusive range of spectra and derives
 * intensity-weighted retention-time moments from the per-spectrum totals. Spectra in which every
 * isotope is zero or NaN add nothing and are not counted in spectra.
 */
#include <zelvor/analysis/quantitation/labeled/SummedElution.h>

#include <algorithm>
#include <cmath>

namespace Zelvor
{
  SummedElution sumElution(const IsotopeTraces& traces, const std::vector<double>& rts, std::size_t first, std::size_t last)
  {
    SummedElution result;
    result.isotopes.assign(traces.size(), 0.0);
    // Moments about the first retention time keep the spread exact at retention times of hours.
    const double origin = first < rts.size() ? rts[first] : 0.0;
    double weighted = 0.0, weighted_square = 0.0;
    // The loop stops at last or at the end of rts, whichever comes first. A first past either
    // bound gives a result whose fields are all zero.
    for (std::size_t s = first; s <= last && s < rts.size(); ++s)
    {
      double spectrum_total = 0.0;
      for (std::size_t g = 0; g < traces.size(); ++g)
      {
        const double value = s < traces[g].size() ? traces[g][s] : 0.0;
        // The negated comparison skips NaN as well as zero and negative values.
        if (!(value > 0.0)) continue;
        result.isotopes[g] += value;
        spectrum_total += value;
      }
      if (!(spectrum_total > 0.0)) continue;
      ++result.spectra;
      result.total += spectrum_total;
      const double offset = rts[s] - origin;
      weighted += spectrum_total * offset;
      weighted_square += spectrum_total * offset * offset;
    }
    if (result.total > 0.0)
    {
      const double mean = weighted / result.total;
      result.rt = origin + mean;
      // Variance is computed as E[x²] − mean², clamped at zero so rounding cannot produce the
      // square root of a negative. Example: totals 1 and 1 at offsets 0 and 2 give mean 1 and
      // E[x²] 2, so the spread is 1.
      result.rt_spread = std::sqrt(std::max(0.0, weighted_square / result.total - mean * mean));
    }
    return result;
  }
} // namespace Zelvor
