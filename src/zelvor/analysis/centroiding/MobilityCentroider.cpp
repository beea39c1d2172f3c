/*
 * Centroids an ion-mobility frame. Each method reads the frame's points with positive intensity,
 * numbers them by mobility scan, groups them into peaks, and then replaces the spectrum's peaks
 * with one centroid per group. A centroid holds the summed intensity and the intensity-weighted
 * m/z and mobility. `pickIMTraces` gathers an m/z window around each most intense free point and
 * splits it at mobility valleys. `pickIMCluster` gathers an m/z and mobility window.
 * `pickIMElutionProfiles` links points scan by scan into m/z traces and splits each trace at gaps
 * and valleys. A frame without mobility data is left unchanged.
 */
#include <zelvor/analysis/centroiding/MobilityCentroider.h>

#include <zelvor/analysis/centroiding/ValleySplitter.h>
#include <zelvor/base/Exception.h>

#include <zelvor/base/Median.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  namespace
  {
    // A raw point of a frame. `scan` numbers the mobility scans of the frame (see extractPoints).
    struct Point
    {
      double mz;
      double intensity;
      float im;
      std::uint32_t scan;
    };

    // One output peak; `intensity` is the sum of its raw points' intensities, not their maximum.
    struct PickedPeak
    {
      double mz;
      double intensity;
      float im;
    };

    // The frame's points with intensity above 0, sorted by m/z (ties by mobility, then input
    // order, so that the order never depends on the sort's internals).
    bool extractPoints(const MSSpectrum& spectrum, std::vector<Point>& points, DriftTimeUnit& unit)
    {
      // Without mobility data, the callers return and leave the spectrum untouched.
      if (!spectrum.containsIMData()) return false;
      const auto [im_index, im_unit] = spectrum.getIMData();
      unit = im_unit;
      const auto& im = spectrum.getFloatDataArrays()[im_index];
      if (im.size() != spectrum.size())
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, spectrum.getNativeID(),
                                    "the ion-mobility array has " + std::to_string(im.size()) + " values for " +
                                      std::to_string(spectrum.size()) + " peaks");
      }
      const std::size_t n = spectrum.size();
      points.clear();
      points.reserve(n);
      std::vector<float> distinct;
      distinct.reserve(n);
      for (std::size_t i = 0; i < n; ++i)
      {
        const double intensity = spectrum[i].getIntensity();
        // `!(intensity > 0)` also drops NaN intensities; points with a non-finite mobility or m/z
        // are dropped too.
        if (!(intensity > 0) || !std::isfinite(im[i]) || !std::isfinite(spectrum[i].getMZ())) continue;
        points.push_back({spectrum[i].getMZ(), intensity, im[i], 0});
        distinct.push_back(im[i]);
      }
      std::sort(distinct.begin(), distinct.end());
      distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
      // Scan numbers from the distinct mobility values: consecutive values are neighbouring scans
      // unless they lie further apart than the usual step (scans without any point).
      std::vector<std::uint32_t> scan_of(distinct.size(), 0);
      if (distinct.size() > 1)
      {
        std::vector<double> steps;
        for (std::size_t i = 1; i < distinct.size(); ++i) steps.push_back(static_cast<double>(distinct[i]) - distinct[i - 1]);
        // Example: distinct mobilities 0.80, 0.81, 0.82 and 0.84 give steps 0.01, 0.01 and 0.02, a
        // usual step of 0.01, and scans 0, 1, 2 and 4.
        const double usual = upperMedian(steps);
        for (std::size_t i = 1; i < distinct.size(); ++i)
        {
          // A step under half the usual one rounds to 0 and is raised to 1 by the clamp, so scan
          // numbers strictly increase. The upper bound keeps the cast to an unsigned integer in
          // range.
          const double skipped = usual > 0 ? std::round(steps[i - 1] / usual) : 1.0;
          scan_of[i] = scan_of[i - 1] + static_cast<std::uint32_t>(std::clamp(skipped, 1.0, 1e6));
        }
      }
      for (auto& p : points)
      {
        // Every point's mobility is in `distinct`, so `lower_bound` finds its exact position.
        p.scan = scan_of[static_cast<std::size_t>(std::lower_bound(distinct.begin(), distinct.end(), p.im) - distinct.begin())];
      }
      // The stable sort leaves points with equal m/z and mobility in input order.
      std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        if (a.mz != b.mz) return a.mz < b.mz;
        return a.im < b.im;
      });
      return true;
    }

    // Indices of the points by decreasing intensity (ties by position).
    std::vector<std::size_t> byIntensity(const std::vector<Point>& points)
    {
      std::vector<std::size_t> order(points.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      // Equal intensities keep position order, i.e. lower m/z first, so seed order is
      // deterministic.
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return points[a].intensity > points[b].intensity; });
      return order;
    }

    PickedPeak centroidOf(const std::vector<Point>& points, const std::vector<std::size_t>& members, std::size_t begin,
                          std::size_t end)
    {
      // The range must be non-empty; every point has intensity above 0, so `sum` is positive.
      double sum = 0.0, sum_mz = 0.0, sum_im = 0.0;
      double min_mz = std::numeric_limits<double>::max(), max_mz = std::numeric_limits<double>::lowest();
      float min_im = std::numeric_limits<float>::max(), max_im = std::numeric_limits<float>::lowest();
      for (std::size_t k = begin; k < end; ++k)
      {
        const Point& p = points[members[k]];
        sum += p.intensity;
        sum_mz += p.intensity * p.mz;
        sum_im += p.intensity * static_cast<double>(p.im);
        min_mz = std::min(min_mz, p.mz);
        max_mz = std::max(max_mz, p.mz);
        min_im = std::min(min_im, p.im);
        max_im = std::max(max_im, p.im);
      }
      // Rounding may step a weighted mean just outside its points; keep it inside.
      const double mz = std::clamp(sum_mz / sum, min_mz, max_mz);
      const float im = std::clamp(static_cast<float>(sum_im / sum), min_im, max_im);
      return {mz, sum, im};
    }

    // Peaks of a group of points: ordered by scan, parts separated by more than `max_gap` empty
    // scans, each part split at its valleys. Points of one scan form one profile position.
    void peaksOfGroup(const std::vector<Point>& points, std::vector<std::size_t>& members, int max_gap,
                      double valley_factor, int smoothing, std::size_t min_points, std::vector<PickedPeak>& out)
    {
      // The stable sort keeps the m/z order within one scan.
      std::stable_sort(members.begin(), members.end(),
                       [&](std::size_t a, std::size_t b) { return points[a].scan < points[b].scan; });
      std::size_t part_begin = 0;
      while (part_begin < members.size())
      {
        // Profile positions of this part: [first member of the position, ...].
        std::vector<std::size_t> position_begin;
        std::vector<double> profile;
        std::size_t k = part_begin;
        while (k < members.size())
        {
          if (!position_begin.empty())
          {
            const std::uint32_t previous = points[members[position_begin.back()]].scan;
            // Example: with `max_gap` 0, scans 3 then 5 start a new part, while 3 then 4 continue
            // it. With `max_gap` 1, scan 5 still continues, and the empty scan 4 takes no profile
            // position.
            if (points[members[k]].scan > previous + static_cast<std::uint32_t>(max_gap) + 1) break;
          }
          const std::uint32_t scan = points[members[k]].scan;
          position_begin.push_back(k);
          double sum = 0.0;
          while (k < members.size() && points[members[k]].scan == scan) sum += points[members[k++]].intensity;
          profile.push_back(sum);
        }
        const std::size_t part_end = k;
        // The extra entry is the end of the part, so the last boundary of `bounds` maps to
        // `part_end`.
        position_begin.push_back(part_end);
        // The returned values are used as profile positions; each consecutive pair bounds one
        // peak.
        const auto bounds = ValleySplitter::split(profile, valley_factor, smoothing);
        for (std::size_t b = 0; b + 1 < bounds.size(); ++b)
        {
          const std::size_t first = position_begin[bounds[b]];
          const std::size_t last = position_begin[bounds[b + 1]];
          // `min_points` counts raw points, not positions. In a trace each scan holds one point,
          // so there it equals the number of scans.
          if (last - first >= min_points) out.push_back(centroidOf(points, members, first, last));
        }
        part_begin = part_end;
      }
    }

    void storePeaks(MSSpectrum& spectrum, std::vector<PickedPeak>& peaks, DriftTimeUnit unit)
    {
      // A full ordering on m/z, mobility and intensity makes the output independent of the order
      // in which peaks were found.
      std::sort(peaks.begin(), peaks.end(), [](const PickedPeak& a, const PickedPeak& b) {
        if (a.mz != b.mz) return a.mz < b.mz;
        if (a.im != b.im) return a.im < b.im;
        return a.intensity < b.intensity;
      });
      std::vector<float> im(peaks.size());
      // The peak list is rewritten through the `Peak1D` vector base; intensities are narrowed to
      // float here.
      auto& raw = static_cast<std::vector<Peak1D>&>(spectrum);
      raw.resize(peaks.size());
      for (std::size_t i = 0; i < peaks.size(); ++i)
      {
        raw[i] = Peak1D(peaks[i].mz, static_cast<float>(peaks[i].intensity));
        im[i] = peaks[i].im;
      }
      // Other per-point arrays lose their meaning once points are merged.
      spectrum.getFloatDataArrays().clear();
      spectrum.getIntegerDataArrays().clear();
      spectrum.getStringDataArrays().clear();
      spectrum.setIMData(std::move(im), unit);
      spectrum.setType(SpectrumSettings::SpectrumType::CENTROID);
      spectrum.setIMPeakType(IMPeakType::IM_CENTROIDED);
    }

    // Free points within the m/z tolerance (ppm) of the seed, in m/z order; marks them used.
    template <typename Accept>
    void collectWindow(const std::vector<Point>& points, std::vector<char>& used, std::size_t seed, double ppm,
                       Accept accept, std::vector<std::size_t>& members)
    {
      members.clear();
      const double mz0 = points[seed].mz;
      // Example: 15 ppm around m/z 500 gives a half-width of 0.0075.
      const double delta = mz0 * ppm * 1e-6;
      // Points are sorted by m/z, so the window is one contiguous run starting at the first point
      // not below `mz0 - delta`.
      auto it = std::lower_bound(points.begin(), points.end(), mz0 - delta,
                                 [](const Point& p, double mz) { return p.mz < mz; });
      for (std::size_t k = static_cast<std::size_t>(it - points.begin()); k < points.size() && points[k].mz <= mz0 + delta; ++k)
      {
        // Points already taken by an earlier seed, or rejected by `accept`, stay free for later
        // seeds when rejected; taken points are never reused.
        if (used[k] || !accept(points[k])) continue;
        used[k] = 1;
        members.push_back(k);
      }
    }
  } // namespace

  // Each method has its own parameter section, read only by that method through the members set in
  // `updateMembers_`.
  MobilityCentroider::MobilityCentroider() : DefaultParamHandler("MobilityCentroider")
  {
    defaults_.setValue("pickIMTraces:mz_tolerance", 15.0,
                       "m/z window (ppm) around the most intense free point that makes one mobilogram.");
    defaults_.setMinFloat("pickIMTraces:mz_tolerance", 0.0);
    defaults_.setValue("pickIMTraces:valley_factor", 1.3,
                       "A mobilogram is split where the intensity times this factor is at most the lower of the "
                       "maxima on both sides.");
    defaults_.setMinFloat("pickIMTraces:valley_factor", 1.0);
    defaults_.setValue("pickIMTraces:smoothing_width", 1,
                       "Half width (scans) of the moving average used to find valleys (0: none).");
    defaults_.setMinInt("pickIMTraces:smoothing_width", 0);
    defaults_.setValue("pickIMTraces:min_points", 1, "Minimum number of raw points of a picked peak.");
    defaults_.setMinInt("pickIMTraces:min_points", 1);
    defaults_.setSectionDescription("pickIMTraces", "Mobilogram method ('mobilogram').");

    defaults_.setValue("pickIMCluster:mz_tolerance", 15.0, "m/z tolerance (ppm) of a cluster around its seed.");
    defaults_.setMinFloat("pickIMCluster:mz_tolerance", 0.0);
    defaults_.setValue("pickIMCluster:im_tolerance", 3.0,
                       "Ion-mobility tolerance of a cluster around its seed, in percent of the seed's mobility.");
    defaults_.setMinFloat("pickIMCluster:im_tolerance", 0.0);
    defaults_.setValue("pickIMCluster:min_points", 1, "Minimum number of raw points of a picked peak.");
    defaults_.setMinInt("pickIMCluster:min_points", 1);
    defaults_.setSectionDescription("pickIMCluster", "Two-dimensional cluster method ('cluster').");

    defaults_.setValue("pickIMElutionProfiles:mz_tolerance", 15.0,
                       "m/z tolerance (ppm) for linking points of neighbouring mobility scans into a trace.");
    defaults_.setMinFloat("pickIMElutionProfiles:mz_tolerance", 0.0);
    defaults_.setValue("pickIMElutionProfiles:max_scan_gap", 1,
                       "Number of empty mobility scans a trace may bridge.");
    defaults_.setMinInt("pickIMElutionProfiles:max_scan_gap", 0);
    defaults_.setValue("pickIMElutionProfiles:valley_factor", 1.3,
                       "A trace is split where the intensity times this factor is at most the lower of the maxima "
                       "on both sides.");
    defaults_.setMinFloat("pickIMElutionProfiles:valley_factor", 1.0);
    defaults_.setValue("pickIMElutionProfiles:min_length", 1, "Minimum number of mobility scans of a picked peak.");
    defaults_.setMinInt("pickIMElutionProfiles:min_length", 1);
    defaults_.setSectionDescription("pickIMElutionProfiles", "Trace method ('traces').");
    defaultsToParam_();
  }

  // Copies the three parameter sections into the settings that each picking method reads.
  void MobilityCentroider::updateMembers_()
  {
    traces_.mz_tolerance_ppm = static_cast<double>(param_.getValue("pickIMTraces:mz_tolerance"));
    traces_.valley_factor = static_cast<double>(param_.getValue("pickIMTraces:valley_factor"));
    traces_.smoothing_width = static_cast<int>(param_.getValue("pickIMTraces:smoothing_width"));
    traces_.min_points = static_cast<int>(param_.getValue("pickIMTraces:min_points"));
    cluster_.mz_tolerance_ppm = static_cast<double>(param_.getValue("pickIMCluster:mz_tolerance"));
    cluster_.im_tolerance_percent = static_cast<double>(param_.getValue("pickIMCluster:im_tolerance"));
    cluster_.min_points = static_cast<int>(param_.getValue("pickIMCluster:min_points"));
    profiles_.mz_tolerance_ppm = static_cast<double>(param_.getValue("pickIMElutionProfiles:mz_tolerance"));
    profiles_.max_scan_gap = static_cast<int>(param_.getValue("pickIMElutionProfiles:max_scan_gap"));
    profiles_.valley_factor = static_cast<double>(param_.getValue("pickIMElutionProfiles:valley_factor"));
    profiles_.min_length = static_cast<int>(param_.getValue("pickIMElutionProfiles:min_length"));
  }

  void MobilityCentroider::pickIMTraces(MSSpectrum& spectrum) const
  {
    std::vector<Point> points;
    DriftTimeUnit unit = DriftTimeUnit::NONE;
    if (!extractPoints(spectrum, points, unit)) return;
    std::vector<char> used(points.size(), 0);
    std::vector<std::size_t> members;
    std::vector<PickedPeak> peaks;
    // Seeds go by decreasing intensity; the seed itself is always in its window, so every point is
    // used once, and a seed taken by an earlier window is skipped.
    for (std::size_t seed : byIntensity(points))
    {
      if (used[seed]) continue;
      collectWindow(points, used, seed, traces_.mz_tolerance_ppm, [](const Point&) { return true; }, members);
      // Mobilograms have no points in empty scans: any gap separates peaks.
      peaksOfGroup(points, members, 0, traces_.valley_factor, traces_.smoothing_width,
                   static_cast<std::size_t>(traces_.min_points), peaks);
    }
    storePeaks(spectrum, peaks, unit);
  }

  void MobilityCentroider::pickIMCluster(MSSpectrum& spectrum) const
  {
    std::vector<Point> points;
    DriftTimeUnit unit = DriftTimeUnit::NONE;
    if (!extractPoints(spectrum, points, unit)) return;
    std::vector<char> used(points.size(), 0);
    std::vector<std::size_t> members;
    std::vector<PickedPeak> peaks;
    for (std::size_t seed : byIntensity(points))
    {
      if (used[seed]) continue;
      const float im0 = points[seed].im;
      // The mobility tolerance is relative to the seed. Example: mobility 1.0 with 3 percent gives
      // 0.03; a seed with mobility 0 accepts only points with mobility exactly 0.
      const double im_delta = std::fabs(static_cast<double>(im0)) * cluster_.im_tolerance_percent * 1e-2;
      collectWindow(
        points, used, seed, cluster_.mz_tolerance_ppm,
        [&](const Point& p) { return std::fabs(static_cast<double>(p.im) - static_cast<double>(im0)) <= im_delta; },
        members);
      // Clusters below `min_points` yield no peak, but their points stay used and cannot join
      // later clusters.
      if (members.size() >= static_cast<std::size_t>(cluster_.min_points))
      {
        peaks.push_back(centroidOf(points, members, 0, members.size()));
      }
    }
    storePeaks(spectrum, peaks, unit);
  }

  void MobilityCentroider::pickIMElutionProfiles(MSSpectrum& spectrum) const
  {
    std::vector<Point> points;
    DriftTimeUnit unit = DriftTimeUnit::NONE;
    if (!extractPoints(spectrum, points, unit)) return;

    // Points grouped by scan, each scan in m/z order.
    std::vector<std::size_t> order(points.size());
    // The stable sort of increasing indices leaves each scan's indices increasing, and since
    // points are m/z-sorted, that is m/z order.
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return points[a].scan < points[b].scan; });

    // A trace keeps running sums so that its m/z is the intensity-weighted mean of its members;
    // `last_scan` is the scan of its newest point.
    struct Trace
    {
      std::vector<std::size_t> members;
      double sum_intensity = 0.0;
      double sum_mz = 0.0;
      std::uint32_t last_scan = 0;
      double mz() const { return sum_mz / sum_intensity; }
    };
    std::vector<Trace> traces;
    std::vector<std::size_t> active; // indices into traces, sorted by m/z
    const double ppm = profiles_.mz_tolerance_ppm * 1e-6;
    // A trace last extended at scan s can take points up to scan s + `reach`; beyond that it
    // leaves `active` for good.
    const std::uint32_t reach = static_cast<std::uint32_t>(profiles_.max_scan_gap) + 1;

    struct Link
    {
      double distance;
      std::size_t point;
      std::size_t trace;
    };
    std::vector<Link> links;
    std::size_t k = 0;
    while (k < order.size())
    {
      const std::uint32_t scan = points[order[k]].scan;
      const std::size_t scan_begin = k;
      while (k < order.size() && points[order[k]].scan == scan) ++k;
      // Traces that can no longer be continued leave the active list.
      active.erase(std::remove_if(active.begin(), active.end(),
                                  [&](std::size_t t) { return traces[t].last_scan + reach < scan; }),
                   active.end());
      // Candidate links by two pointers over m/z; the scan's points are in m/z order.
      links.clear();
      // Both the scan's points and `active` are in m/z order, so `first_trace` only moves forward.
      std::size_t first_trace = 0;
      for (std::size_t q = scan_begin; q < k; ++q)
      {
        const std::size_t p = order[q];
        const double tol = points[p].mz * ppm;
        while (first_trace < active.size() && traces[active[first_trace]].mz() < points[p].mz - tol) ++first_trace;
        for (std::size_t a = first_trace; a < active.size() && traces[active[a]].mz() <= points[p].mz + tol; ++a)
        {
          links.push_back({std::fabs(traces[active[a]].mz() - points[p].mz), p, active[a]});
        }
      }
      // Links are taken nearest first, which gives a greedy assignment. Ties break by point and
      // trace index, so the result does not depend on the sort.
      std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) {
        if (a.distance != b.distance) return a.distance < b.distance;
        if (a.point != b.point) return a.point < b.point;
        return a.trace < b.trace;
      });
      std::vector<char> point_taken(k - scan_begin, 0);
      // The scan's entries in `order` are increasing indices, so a search by index gives the
      // point's slot within the scan.
      auto slotOf = [&](std::size_t p) {
        // The scan's points are contiguous in `order`, in increasing index (= m/z) order.
        auto it = std::lower_bound(order.begin() + static_cast<long>(scan_begin), order.begin() + static_cast<long>(k), p,
                                   [&](std::size_t a, std::size_t b) { return a < b; });
        return static_cast<std::size_t>(it - order.begin()) - scan_begin;
      };
      for (const Link& link : links)
      {
        const std::size_t slot = slotOf(link.point);
        Trace& t = traces[link.trace];
        // Each point joins at most one trace, and each trace takes at most one point per scan.
        if (point_taken[slot] || t.last_scan == scan) continue;
        point_taken[slot] = 1;
        t.members.push_back(link.point);
        t.sum_intensity += points[link.point].intensity;
        t.sum_mz += points[link.point].intensity * points[link.point].mz;
        t.last_scan = scan;
      }
      // Points left without a link start new traces, which are active from this scan on.
      for (std::size_t q = scan_begin; q < k; ++q)
      {
        if (point_taken[q - scan_begin]) continue;
        const std::size_t p = order[q];
        Trace t;
        t.members.push_back(p);
        t.sum_intensity = points[p].intensity;
        t.sum_mz = points[p].intensity * points[p].mz;
        t.last_scan = scan;
        traces.push_back(std::move(t));
        active.push_back(traces.size() - 1);
      }
      // Extended traces changed their mean m/z and new traces were appended, so `active` is
      // re-sorted for the next scan's two-pointer pass. Equal m/z sorts by trace index.
      std::sort(active.begin(), active.end(), [&](std::size_t a, std::size_t b) {
        const double ma = traces[a].mz(), mb = traces[b].mz();
        return ma != mb ? ma < mb : a < b;
      });
    }

    std::vector<PickedPeak> peaks;
    for (auto& trace : traces)
    {
      // Traces are split at gaps longer than `max_scan_gap` and at valleys of the unsmoothed
      // profile (smoothing 0).
      peaksOfGroup(points, trace.members, profiles_.max_scan_gap, profiles_.valley_factor, 0,
                   static_cast<std::size_t>(profiles_.min_length), peaks);
    }
    storePeaks(spectrum, peaks, unit);
  }
} // namespace Zelvor
