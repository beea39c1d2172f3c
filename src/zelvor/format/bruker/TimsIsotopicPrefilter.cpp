/*
 * Keeps each point that has another point at an isotope-step m/z distance for charges 1 to 5, in
 * its own scan or the scans on either side. It relies on m/z rising with TOF index within a scan,
 * so a ScanIndex plus binary search by m/z finds candidates.
 */
#include <zelvor/format/bruker/TimsIsotopicPrefilter.h>

#include <algorithm>

namespace Zelvor::Tims
{
  Points isotopicPrefilter(const Points& points, double tolerance_ppm)
  {
    const ScanIndex index(points);
    auto partnerIn = [&](std::int64_t scan, double target) {
      if (scan < 0 || static_cast<std::size_t>(scan) >= index.scans()) return false;
      // The tolerance is relative to the target: 10 ppm at m/z 500 is ±0.005.
      const double tolerance = target * tolerance_ppm * 1e-6;
      const auto first = points.begin() + static_cast<std::ptrdiff_t>(index.first(static_cast<std::size_t>(scan)));
      const auto last = points.begin() + static_cast<std::ptrdiff_t>(index.last(static_cast<std::size_t>(scan)));
      // The first point at or above the window's low end matches when it is also under the high
      // end.
      const auto it = std::lower_bound(first, last, target - tolerance, [](const Point& p, double mz) { return p.mz < mz; });
      return it != last && it->mz <= target + tolerance;
    };
    Points out;
    for (const Point& p : points)
    {
      bool partner = false;
      for (int charge = 1; charge <= 5 && !partner; ++charge)
      {
        const double step = kIsotopeSpacing / charge;
        for (std::int64_t scan = std::int64_t(p.scan) - 1; scan <= std::int64_t(p.scan) + 1 && !partner; ++scan)
        {
          partner = partnerIn(scan, p.mz + step) || partnerIn(scan, p.mz - step);
        }
      }
      if (partner) out.push_back(p);
    }
    return out;
  }
} // namespace Zelvor::Tims
