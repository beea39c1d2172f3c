/*
 * Computes the allowed height of the peak below a deuterium-labelled peptide's monoisotopic peak.
 */
#include <zelvor/analysis/featurefinding/MultiplexFiltering.h>

namespace Zelvor::MultiplexFiltering
{
  double deuteriumAllowance(unsigned deuterium_count, double enrichment, const IsotopeDistribution& distribution)
  {
    const auto& peaks = distribution.getContainer();
    if (deuterium_count == 0 || enrichment >= 1.0 || enrichment <= 0.0 || peaks.empty()) return 0.0;
    const double short_by_one = deuterium_count * (1.0 - enrichment) / enrichment;
    const double d0 = peaks[0].getIntensity();
    const double d1 = peaks.size() > 1 ? peaks[1].getIntensity() : 0.0;
    if (d0 <= 0.0) return 0.0;
    // E.g. n 4, e 0.98, peaks 0.6 and 0.3: short_by_one 0.0816, result 0.049 / 0.624, about 0.078.
    return short_by_one * d0 / (d0 + short_by_one * d1);
  }
} // namespace Zelvor::MultiplexFiltering
