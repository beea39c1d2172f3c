// The signal of one spectrum of a timsTOF frame before it becomes an MSSpectrum: points on the
// (scan, TOF index) grid, and the centroids made from them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Zelvor::Tims
{
  struct Point
  {
    std::uint32_t scan = 0;
    std::uint32_t tof = 0;
    double mz = 0.0;
    double intensity = 0.0;
  };

  // Sorted by scan, then TOF index (and so by m/z within a scan); no two points share a cell.
  using Points = std::vector<Point>;

  struct Centroid
  {
    double mz = 0.0;
    double mobility = 0.0;
    double intensity = 0.0;
    // Bounding box of the points the centroid was made of.
    double mz_lower = 0.0, mz_upper = 0.0;
    double mobility_lower = 0.0, mobility_upper = 0.0;
  };

  using Centroids = std::vector<Centroid>;

  // [begin, end) of each scan's points, for scans 0..max scan of `points`.
  struct ScanIndex
  {
    explicit ScanIndex(const Points& points)
    {
      const std::size_t scans = points.empty() ? 0 : points.back().scan + 1;
      begin.assign(scans + 1, static_cast<std::uint32_t>(points.size()));
      for (std::size_t i = points.size(); i-- > 0;) begin[points[i].scan] = static_cast<std::uint32_t>(i);
      for (std::size_t s = scans; s-- > 0;) begin[s] = std::min(begin[s], begin[s + 1]);
    }
    std::size_t scans() const { return begin.size() - 1; }
    std::size_t first(std::size_t scan) const { return scan < scans() ? begin[scan] : begin.back(); }
    std::size_t last(std::size_t scan) const { return scan < scans() ? begin[scan + 1] : begin.back(); }

    std::vector<std::uint32_t> begin;
  };
} // namespace Zelvor::Tims
