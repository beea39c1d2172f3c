/*
 * Groups the points of one timsTOF spectrum into centroids in two ways. hillCentroids walks the
 * scans in order and links each scan's points to open hills by nearest m/z. It closes hills that
 * have gone too long without a point, splits closed hills at valleys, and turns each long enough
 * part into a centroid. greedyCentroids instead lets the most intense unused point claim every
 * unused point inside an m/z and 1/K0 box. Both build centroids through centroidOf and return them
 * sorted by m/z, then 1/K0.
 */
#include <zelvor/format/bruker/TimsCentroiding.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>

namespace Zelvor::Tims
{
  namespace
  {
    // A hill under construction. The running sums give its reference m/z without rescanning its
    // members.
    struct Hill
    {
      std::vector<std::uint32_t> members; // point indices, one per scan, in scan order
      double sum_intensity = 0.0;
      double sum_mz = 0.0;
      std::uint32_t last_scan = 0;
      // Creation order. It breaks ties in the sorts below so that equal references or distances
      // always resolve the same way.
      std::size_t id = 0;

      double reference() const { return sum_mz / sum_intensity; }
      void add(const Points& points, std::uint32_t index)
      {
        members.push_back(index);
        sum_intensity += points[index].intensity;
        sum_mz += points[index].intensity * points[index].mz;
        last_scan = points[index].scan;
      }
    };

    // Sums intensity and forms the intensity-weighted m/z and 1/K0 over the member range, along
    // with the bounding box. Every caller passes a non-empty range; the greedy box always holds
    // its own seed.
    Centroid centroidOf(const Points& points, const std::uint32_t* first, const std::uint32_t* last, const ImConverter& to_im)
    {
      Centroid c;
      double sum_i = 0, sum_mz = 0, sum_im = 0;
      c.mz_lower = c.mobility_lower = std::numeric_limits<double>::max();
      c.mz_upper = c.mobility_upper = std::numeric_limits<double>::lowest();
      for (const std::uint32_t* m = first; m != last; ++m)
      {
        const Point& p = points[*m];
        const double im = to_im(p.scan);
        sum_i += p.intensity;
        sum_mz += p.intensity * p.mz;
        sum_im += p.intensity * im;
        c.mz_lower = std::min(c.mz_lower, p.mz);
        c.mz_upper = std::max(c.mz_upper, p.mz);
        c.mobility_lower = std::min(c.mobility_lower, im);
        c.mobility_upper = std::max(c.mobility_upper, im);
      }
      c.intensity = sum_i;
      c.mz = sum_mz / sum_i;
      c.mobility = sum_im / sum_i;
      return c;
    }

    // Splits a closed hill at its valleys and adds the parts long enough.
    void finishHill(const Points& points, const Hill& hill, const HillSettings& settings, const ImConverter& to_im, Centroids& out)
    {
      const auto& m = hill.members;
      const std::size_t n = m.size();
      std::vector<double> after(n + 1, 0.0); // highest intensity from index k on
      // Suffix maximum of intensity. For intensities 5, 2, 8, 3, after becomes 8, 8, 8, 3, 0.
      for (std::size_t k = n; k-- > 0;) after[k] = std::max(after[k + 1], points[m[k]].intensity);
      auto emit = [&](std::size_t a, std::size_t b) { // members [a, b)
        // The span is counted in scans, not members, so bridged gaps count toward min_length.
        // Members at scans 4 and 6 span 3.
        const std::int64_t span = static_cast<std::int64_t>(points[m[b - 1]].scan) - points[m[a]].scan + 1;
        if (span >= settings.min_length) out.push_back(centroidOf(points, m.data() + a, m.data() + b, to_im));
      };
      std::size_t start = 0;
      double before = n > 0 ? points[m[0]].intensity : 0.0; // highest intensity of the current part before k
      // The first and last members are never tested as valleys, so a hill of one or two points is
      // never split.
      for (std::size_t k = 1; k + 1 < n; ++k)
      {
        const double v = points[m[k]].intensity;
        const bool local_minimum = v <= points[m[k - 1]].intensity && v <= points[m[k + 1]].intensity;
        // Worked case with valley_factor 1.3: before is 100, v is 50 and after[k + 1] is 80. Since
        // min(100, 80) = 80 > 65, the hill splits here. If after were 60, the hill would stay
        // whole.
        if (local_minimum && std::min(before, after[k + 1]) > settings.valley_factor * v)
        {
          emit(start, k);
          // The valley point opens the new part and is its first member, so no point is lost or
          // counted twice.
          start = k;
          before = v;
          continue;
        }
        before = std::max(before, v);
      }
      if (n > 0) emit(start, n);
    }
  } // namespace

  Centroids hillCentroids(const Points& points, const HillSettings& settings, const ImConverter& to_im)
  {
    Centroids out;
    const ScanIndex index(points);
    std::vector<Hill> open;
    std::size_t next_id = 0;
    std::vector<std::tuple<double, std::uint32_t, std::size_t>> pairs; // ppm, point, open-hill position
    std::vector<char> point_taken, hill_taken;
    for (std::size_t scan = 0; scan < index.scans(); ++scan)
    {
      const std::size_t first = index.first(scan), last = index.last(scan);
      // Scans without points are skipped. Gaps are still measured from last_scan, so the closing
      // test on the next non-empty scan sees them.
      if (first == last) continue;
      // Close the hills that can no longer be extended.
      auto closed = std::stable_partition(open.begin(), open.end(), [&](const Hill& h) {
        // The gap is the number of empty scans since the hill's last point. With max_scan_gap 0, a
        // hill last extended at scan 5 survives scan 6 and closes at scan 7. stable_partition
        // keeps the open hills in their prior order.
        return static_cast<std::int64_t>(scan) - static_cast<std::int64_t>(h.last_scan) - 1 <= settings.max_scan_gap;
      });
      for (auto it = closed; it != open.end(); ++it) finishHill(points, *it, settings, to_im, out);
      open.erase(closed, open.end());

      std::vector<std::size_t> by_reference(open.size());
      std::iota(by_reference.begin(), by_reference.end(), 0);
      std::vector<double> references(open.size());
      for (std::size_t h = 0; h < open.size(); ++h) references[h] = open[h].reference();
      // Reference m/z values are computed once per scan and sorted so that each point can
      // binary-search its candidate hills.
      std::sort(by_reference.begin(), by_reference.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(references[a], open[a].id) < std::tie(references[b], open[b].id);
      });
      std::vector<double> sorted(open.size());
      for (std::size_t k = 0; k < open.size(); ++k) sorted[k] = references[by_reference[k]];
      pairs.clear();
      const double tolerance = settings.mz_ppm * 1e-6;
      for (std::size_t p = first; p < last; ++p)
      {
        const double mz = points[p].mz;
        // |mz - ref| <= ref * tol  <=>  mz / (1 + tol) <= ref <= mz / (1 - tol)
        auto k = std::lower_bound(sorted.begin(), sorted.end(), mz / (1.0 + tolerance)) - sorted.begin();
        for (; k < static_cast<std::ptrdiff_t>(sorted.size()) && sorted[k] <= mz / (1.0 - tolerance); ++k)
        {
          const double ref = sorted[k];
          const double ppm = std::fabs(mz - ref) / ref * 1e6;
          if (ppm <= settings.mz_ppm) pairs.emplace_back(ppm, static_cast<std::uint32_t>(p), by_reference[k]);
        }
      }
      // Sorting by ppm, then point, then hill id makes the matching greedy: the closest pair wins,
      // and each point and each hill is used at most once per scan.
      std::sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) {
        return std::make_tuple(std::get<0>(a), std::get<1>(a), open[std::get<2>(a)].id) <
               std::make_tuple(std::get<0>(b), std::get<1>(b), open[std::get<2>(b)].id);
      });
      point_taken.assign(last - first, 0);
      hill_taken.assign(open.size(), 0);
      for (const auto& [ppm, p, h] : pairs)
      {
        if (point_taken[p - first] || hill_taken[h]) continue;
        point_taken[p - first] = 1;
        hill_taken[h] = 1;
        open[h].add(points, p);
      }
      // Points left unmatched each start a new hill, which gets the next id.
      for (std::size_t p = first; p < last; ++p)
      {
        if (point_taken[p - first]) continue;
        Hill hill;
        hill.id = next_id++;
        hill.add(points, static_cast<std::uint32_t>(p));
        open.push_back(std::move(hill));
      }
    }
    // Hills still open after the last scan are finished like closed ones.
    for (const Hill& h : open) finishHill(points, h, settings, to_im, out);
    std::sort(out.begin(), out.end(), [](const Centroid& a, const Centroid& b) { return std::tie(a.mz, a.mobility) < std::tie(b.mz, b.mobility); });
    return out;
  }

  Centroids greedyCentroids(const Points& points, double mz_ppm, double im_pct, const ImConverter& to_im)
  {
    const std::size_t n = points.size();
    std::vector<std::uint32_t> by_mz(n);
    std::iota(by_mz.begin(), by_mz.end(), 0u);
    // The stable sort keeps index order among equal m/z values, so the sorted_mz lookups and the
    // tie order are reproducible.
    std::stable_sort(by_mz.begin(), by_mz.end(), [&](std::uint32_t a, std::uint32_t b) { return points[a].mz < points[b].mz; });
    std::vector<double> sorted_mz(n);
    for (std::size_t i = 0; i < n; ++i) sorted_mz[i] = points[by_mz[i]].mz;
    std::vector<std::uint32_t> by_intensity(by_mz);
    // Seeds go from most to least intense. Among equal intensities, the one with lower m/z comes
    // first.
    std::stable_sort(by_intensity.begin(), by_intensity.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return points[a].intensity > points[b].intensity; });
    std::vector<char> used(n, 0);
    std::vector<std::uint32_t> box;
    Centroids out;
    for (std::uint32_t seed : by_intensity)
    {
      if (used[seed]) continue;
      const double mz0 = points[seed].mz;
      const double im0 = to_im(points[seed].scan);
      const double dmz = mz0 * mz_ppm * 1e-6;
      // The mobility tolerance is a percentage of the seed's |1/K0|. With im_pct 0, only points at
      // exactly the seed's 1/K0 join its box.
      const double dim = std::fabs(im0) * im_pct * 1e-2;
      box.clear();
      auto k = std::lower_bound(sorted_mz.begin(), sorted_mz.end(), mz0 - dmz) - sorted_mz.begin();
      for (; k < static_cast<std::ptrdiff_t>(n) && sorted_mz[k] <= mz0 + dmz; ++k)
      {
        const std::uint32_t j = by_mz[k];
        // Points already claimed by a brighter seed are skipped, so each point belongs to exactly
        // one box.
        if (used[j] || std::fabs(to_im(points[j].scan) - im0) > dim) continue;
        used[j] = 1;
        box.push_back(j);
      }
      out.push_back(centroidOf(points, box.data(), box.data() + box.size(), to_im));
    }
    // The output order depends only on the centroid values, not on the order in which seeds were
    // taken.
    std::sort(out.begin(), out.end(), [](const Centroid& a, const Centroid& b) { return std::tie(a.mz, a.mobility) < std::tie(b.mz, b.mobility); });
    return out;
  }
} // namespace Zelvor::Tims
