/*
 * Sums DIA frames cell by cell, drops cells with too few occupied neighbours, and picks peaks on a
 * Gaussian-smoothed grid. Each function expects points sorted by scan, then TOF index, with one
 * point per cell; sumPoints produces exactly that order. The local Grid wraps a ScanIndex over
 * those points, so each cell lookup is a binary search on TOF index within one scan's range. Both
 * the neighbour counts and the 3x3 smoothing go through that lookup.
 */
#include <zelvor/format/bruker/TimsDiaGrid.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace Zelvor::Tims
{
  namespace
  {
    // Lookup of grid cells by (scan, TOF index).
    class Grid
    {
    public:
      // Grid keeps a reference to `points`, so the vector must outlive it and keep its order,
      // because find binary-searches each scan's range.
      explicit Grid(const Points& points) : points_(points), index_(points) {}

      // Intensity of a cell, 0 when empty.
      double at(std::int64_t scan, std::int64_t tof) const
      {
        const std::size_t found = find(scan, tof);
        return found == npos ? 0.0 : points_[found].intensity;
      }

      bool occupied(std::int64_t scan, std::int64_t tof) const { return find(scan, tof) != npos; }

      // Weights are exp(-d²/2) for a sigma of one cell: 1 at the centre, exp(-0.5) ≈ 0.61 at
      // edges, exp(-1) ≈ 0.37 at corners. The sum is not normalised and empty cells add 0, so
      // cells beside gaps or at the grid border smooth lower.
      double smoothed(std::int64_t scan, std::int64_t tof) const
      {
        static const double w1 = std::exp(-0.5), w2 = std::exp(-1.0);
        double sum = 0;
        for (int ds = -1; ds <= 1; ++ds)
        {
          for (int dt = -1; dt <= 1; ++dt)
          {
            const int d2 = ds * ds + dt * dt;
            sum += (d2 == 0 ? 1.0 : d2 == 1 ? w1 : w2) * at(scan + ds, tof + dt);
          }
        }
        return sum;
      }

      static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    private:
      std::size_t find(std::int64_t scan, std::int64_t tof) const
      {
        // The sign test comes before the unsigned casts, so the -1 neighbours of scan 0 or TOF 0
        // read as empty cells instead of wrapping to huge indices.
        if (scan < 0 || tof < 0 || static_cast<std::size_t>(scan) >= index_.scans()) return npos;
        const auto first = points_.begin() + static_cast<std::ptrdiff_t>(index_.first(static_cast<std::size_t>(scan)));
        const auto last = points_.begin() + static_cast<std::ptrdiff_t>(index_.last(static_cast<std::size_t>(scan)));
        const auto it = std::lower_bound(first, last, tof, [](const Point& p, std::int64_t t) { return p.tof < t; });
        return it != last && it->tof == tof ? static_cast<std::size_t>(it - points_.begin()) : npos;
      }

      const Points& points_;
      ScanIndex index_;
    };

    // Offset of the vertex of the parabola through (-1, a), (0, b), (1, c), within [-0.5, 0.5].
    double vertex(double a, double b, double c)
    {
      // A peak needs negative curvature; flat or upward data keeps the integer position. Example:
      // a=1, b=3, c=2 gives curvature -3 and an offset of 0.5·(1-2)/-3 ≈ +0.17, toward the larger
      // side c.
      const double curvature = a - 2 * b + c;
      if (curvature >= 0) return 0.0;
      return std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
    }
  } // namespace

  Points sumPoints(const std::vector<Points>& inputs)
  {
    Points all;
    for (const Points& p : inputs) all.insert(all.end(), p.begin(), p.end());
    // Sorting puts equal cells next to each other, so one pass merges them.
    std::stable_sort(all.begin(), all.end(), [](const Point& a, const Point& b) { return std::tie(a.scan, a.tof) < std::tie(b.scan, b.tof); });
    Points out;
    out.reserve(all.size());
    for (const Point& p : all)
    {
      // A merged cell keeps the m/z of its first point; callers recompute m/z after summing.
      if (!out.empty() && out.back().scan == p.scan && out.back().tof == p.tof) out.back().intensity += p.intensity;
      else out.push_back(p);
    }
    return out;
  }

  Points removeIsolated(const Points& points, int min_support)
  {
    if (min_support <= 0) return points;
    const Grid grid(points);
    Points out;
    for (const Point& p : points)
    {
      int support = 0;
      for (int ds = -1; ds <= 1; ++ds)
      {
        for (int dt = -1; dt <= 1; ++dt)
        {
          // The cell itself is not counted, so an isolated cell has support 0.
          if ((ds != 0 || dt != 0) && grid.occupied(std::int64_t(p.scan) + ds, std::int64_t(p.tof) + dt)) ++support;
        }
      }
      if (support >= min_support) out.push_back(p);
    }
    return out;
  }

  Centroids gaussianCentroids(const Points& points, const std::function<double(double)>& mz_at, const ImConverter& to_im)
  {
    const Grid grid(points);
    Centroids out;
    for (const Point& p : points)
    {
      const std::int64_t s = p.scan, t = p.tof;
      double around[3][3];
      for (int ds = -1; ds <= 1; ++ds)
      {
        // Only occupied cells are candidates, so an empty cell whose smoothed value peaks never
        // becomes a centroid.
        for (int dt = -1; dt <= 1; ++dt) around[ds + 1][dt + 1] = grid.smoothed(s + ds, t + dt);
      }
      const double centre = around[1][1];
      bool maximum = true;
      for (int ds = -1; ds <= 1 && maximum; ++ds)
      {
        for (int dt = -1; dt <= 1; ++dt)
        {
          if (ds == 0 && dt == 0) continue;
          const double v = around[ds + 1][dt + 1];
          // A tie goes to the cell that comes first (smaller scan, then TOF index).
          const bool neighbour_first = ds < 0 || (ds == 0 && dt < 0);
          // Example: equal smoothed values at (5,10) and (5,11) keep only (5,10).
          if (v > centre || (v == centre && neighbour_first))
          {
            maximum = false;
            break;
          }
        }
      }
      if (!maximum) continue;
      Centroid c;
      // Scan is refined from the column above and below, TOF index from the row left and right,
      // both on smoothed values.
      const double scan = static_cast<double>(s) + vertex(around[0][1], centre, around[2][1]);
      const double tof = static_cast<double>(t) + vertex(around[1][0], centre, around[1][2]);
      c.mz = mz_at(tof);
      c.mobility = to_im.linear(scan);
      for (int ds = -1; ds <= 1; ++ds)
      {
        // The reported intensity sums raw, not smoothed, intensities.
        for (int dt = -1; dt <= 1; ++dt) c.intensity += grid.at(s + ds, t + dt);
      }
      // The bounds are one cell either side of the integer cell, not of the refined position.
      c.mz_lower = mz_at(static_cast<double>(t - 1));
      c.mz_upper = mz_at(static_cast<double>(t + 1));
      c.mobility_lower = to_im.linear(static_cast<double>(s + 1));
      c.mobility_upper = to_im.linear(static_cast<double>(s - 1));
      out.push_back(c);
    }
    // The output is sorted by m/z, then mobility, and no longer follows grid order.
    std::sort(out.begin(), out.end(), [](const Centroid& a, const Centroid& b) { return std::tie(a.mz, a.mobility) < std::tie(b.mz, b.mobility); });
    return out;
  }
} // namespace Zelvor::Tims
