/*
 * Finds and describes peak groups across the chromatograms of one assay. pick smooths each
 * fragment trace, using the filter coefficients that the constructor precomputes, and sums the
 * smoothed traces. Local maxima of the sum that clear the signal-to-noise ratio against the sum's
 * median become candidates, with borders from borders_; these are sorted, deduplicated and
 * truncated. describe_ then gives each group its per-trace borders, areas and quality, with
 * ownPeak_ and searchRegion_ locating each trace's own peak near the group. Settings come from a
 * scoring tree through fromParam, or from the declared defaults, which are read once.
 */
#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>
#include <zelvor/analysis/dia/scoring/ScoringDefaults.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/LinearSystem.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/base/Median.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>

namespace Zelvor
{
  namespace
  {
    // Scoring-tree values; every key must be there (the declared defaults fill the tree).
    double number(const Param& p, const std::string& key) { return static_cast<double>(p.getValue(key)); }
    std::string text(const Param& p, const std::string& key) { return p.getValue(key).toString(); }

    // Coefficients of the Savitzky-Golay smoothing filter for the centre of a frame of
    // 2 * half + 1 points: c_j = sum_k x_k j^k with (A^T A) x = e_0, A_{jk} = j^k. A polynomial
    // through every point of the frame keeps the values (exactly 1 at the centre); an order the
    // frame cannot resolve numerically falls back to the next lower one.
    std::vector<double> sgolayCoefficients(int half, int order)
    {
      std::vector<double> coefficients(static_cast<std::size_t>(2 * half + 1), 0.0);
      if (order < 0) return coefficients;
      // A polynomial of degree 2 * half passes through all 2 * half + 1 points, so the filter is
      // the identity.
      if (order >= 2 * half)
      {
        coefficients[static_cast<std::size_t>(half)] = 1.0;
        return coefficients;
      }
      const auto n = static_cast<std::size_t>(order + 1);
      std::vector<double> normal(n * n, 0.0), unit(n, 0.0);
      for (std::size_t r = 0; r < n; ++r)
      {
        for (std::size_t c = 0; c < n; ++c)
        {
          // The entries of A^T A are the power sums of the offsets, sum_j j^(r + c); pow(0, 0) is
          // 1, so the centre point counts in the constant term.
          for (int j = -half; j <= half; ++j) normal[r * n + c] += std::pow(j, r + c);
        }
      }
      unit[0] = 1.0;
      const auto x = Math::solveLinearSystem(normal, unit);
      // When the normal system cannot be solved, the same frame is retried one order lower.
      if (!x) return sgolayCoefficients(half, order - 1);
      // Example: half 1 with order 0 solves 3 x = 1, so every coefficient is 1/3, a moving
      // average. Half 2 with order 2 gives (-3, 12, 17, 12, -3) / 35.
      for (int j = -half; j <= half; ++j)
      {
        double c = 0.0;
        for (std::size_t k = 0; k < n; ++k) c += (*x)[k] * std::pow(j, k);
        coefficients[static_cast<std::size_t>(j + half)] = c;
      }
      return coefficients;
    }

    // Area of `y` over [left, right] (sum of the points) and the background taken off it.
    std::pair<double, double> integrate(const std::vector<double>& rt, const std::vector<double>& y, std::size_t left,
                                        std::size_t right, PeakGroupPicker::Background background)
    {
      double total = 0.0;
      for (std::size_t i = left; i <= right && i < y.size(); ++i) total += y[i];
      // A right border past the end of the trace yields the partial sum and no background.
      if (background == PeakGroupPicker::Background::None || right >= y.size()) return {total, 0.0};
      if (background == PeakGroupPicker::Background::Original)
      {
        // Example: 5 points with border values 2 and 4 give a level of 3 * 5 = 15, so a total of
        // 40 leaves area 25 and background 15. A total below the level leaves area 0 and a
        // background equal to the total.
        const double level = (y[left] + y[right]) / 2.0 * static_cast<double>(right - left + 1);
        return {std::max(0.0, total - level), std::min(total, level)};
      }
      double above = 0.0;
      const double span = rt[right] - rt[left];
      for (std::size_t i = left; i <= right; ++i)
      {
        // The baseline is interpolated by time, so it follows uneven point spacing; a zero span
        // uses the left border value for every point.
        const double f = span > 0 ? (rt[i] - rt[left]) / span : 0.0;
        above += std::max(0.0, y[i] - (y[left] + f * (y[right] - y[left])));
      }
      // Points under the line count wholly as background, as does the part of each point that lies
      // below it.
      return {above, total - above};
    }

    // Standard deviation of the values (population); 0 for fewer than 2.
    double deviation(const std::vector<double>& v)
    {
      if (v.size() < 2) return 0.0;
      const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
      double s = 0.0;
      for (const double x : v) s += (x - mean) * (x - mean);
      return std::sqrt(s / static_cast<double>(v.size()));
    }
  } // namespace

  PeakGroupPicker::PeakGroupPicker(const Settings& settings) : settings_(settings)
  {
    // Coefficients are built for every half width from 1 up to half the frame, so smooth can
    // shrink the frame near the trace ends. Index 0 stays empty because a half width of 0 copies
    // the point. Example: a frame of 11 gives half widths 1 to 5.
    const int half_full = std::max(1, settings_.sgolay_frame_length / 2);
    sgolay_.resize(static_cast<std::size_t>(half_full + 1));
    for (int half = 1; half <= half_full; ++half)
    {
      sgolay_[static_cast<std::size_t>(half)] = sgolayCoefficients(half, settings_.sgolay_polynomial_order);
    }
  }

  PeakGroupPicker::Settings::Settings()
  {
    // Built once and then copied into every default Settings. fromParam constructs its result
    // through the Unread tag, because calling Settings() there would re-enter this static's
    // initialization.
    static const Settings declared = PeakGroupPicker::fromParam(scoringDefaults());
    *this = declared;
  }

  PeakGroupPicker::Settings PeakGroupPicker::fromParam(const Param& scoring)
  {
    using Field = std::variant<bool Settings::*, int Settings::*, double Settings::*>;
    // Unread leaves the fields unset, except border_fraction, which keeps its initializer; the
    // table and the lines after it assign every other field.
    Settings s{Settings::Unread{}};
    const std::string tgp = "TransitionGroupPicker:";
    const std::string ppc = tgp + "PeakPickerChromatogram:";
    const std::pair<std::string, Field> fields[] = {
      {"TransitionGroupPicker:PeakPickerChromatogram:use_gauss", &Settings::use_gauss},
      {"TransitionGroupPicker:PeakPickerChromatogram:sgolay_frame_length", &Settings::sgolay_frame_length},
      {"TransitionGroupPicker:PeakPickerChromatogram:sgolay_polynomial_order", &Settings::sgolay_polynomial_order},
      {"TransitionGroupPicker:PeakPickerChromatogram:gauss_width", &Settings::gauss_width},
      {"TransitionGroupPicker:PeakPickerChromatogram:signal_to_noise", &Settings::signal_to_noise},
      {"TransitionGroupPicker:PeakPickerChromatogram:remove_overlapping_peaks", &Settings::remove_overlapping},
      {"TransitionGroupPicker:PeakPickerChromatogram:peak_width", &Settings::peak_width},
      {"TransitionGroupPicker:PeakPickerChromatogram:write_sn_log_messages", &Settings::log_sn_problems},
      {"TransitionGroupPicker:min_peak_width", &Settings::min_peak_width},
      {"TransitionGroupPicker:stop_after_feature", &Settings::max_picked},
      {"stop_report_after_feature", &Settings::max_groups},
      {"TransitionGroupPicker:use_consensus", &Settings::use_consensus},
      {"TransitionGroupPicker:recalculate_peaks", &Settings::recalculate_peaks},
      {"TransitionGroupPicker:recalculate_peaks_max_z", &Settings::recalculate_max_z},
      {"TransitionGroupPicker:use_precursors", &Settings::use_precursors},
      {"TransitionGroupPicker:resample_boundary", &Settings::resample_boundary},
      {"TransitionGroupPicker:compute_peak_quality", &Settings::compute_quality},
      {"TransitionGroupPicker:minimal_quality", &Settings::minimal_quality},
      {"quantification_cutoff", &Settings::quantification_cutoff}};
    // Yes/no keys into bools, numbers into number fields.
    for (const auto& [name, field] : fields)
    {
      const std::string& key = name; // clang before 16 cannot capture a structured binding
      // The member's type picks the reader: bools go through getFlag, while ints and doubles take
      // the numeric value, which an int field truncates.
      std::visit(
        [&](auto member) {
          using Value = std::remove_reference_t<decltype(s.*member)>;
          if constexpr (std::is_same_v<Value, bool>) s.*member = getFlag(scoring, key);
          else s.*member = static_cast<Value>(number(scoring, key));
        },
        field);
    }
    s.legacy_borders = text(scoring, ppc + "method") == "legacy";
    s.integrate_smoothed = text(scoring, tgp + "peak_integration") == "smoothed";
    s.widest_borders = text(scoring, tgp + "boundary_selection_method") == "widest";
    const std::string background = text(scoring, tgp + "background_subtraction");
    // Any background_subtraction text other than original or exact means no subtraction.
    s.background = background == "original" ? Background::Original
                   : background == "exact"  ? Background::Exact
                                            : Background::None;
    // Quality is minus the count of unsupported chromatograms, so it never exceeds 0.
    if (s.compute_quality && s.minimal_quality > 0.0)
    {
      throw Exception::InvalidParameter(
        __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
        "TransitionGroupPicker:minimal_quality (" + StringUtils::toString(s.minimal_quality, false) +
          ") lies above 0, the quality of a peak group whose every chromatogram holds its peak (a quality is minus "
          "the number of chromatograms without one): with compute_peak_quality on no peak group would be kept.");
    }
    return s;
  }

  std::vector<double> PeakGroupPicker::smooth(const std::vector<double>& rt, const std::vector<double>& values) const
  {
    const std::size_t n = values.size();
    std::vector<double> out(n, 0.0);
    if (n < 3) return values;
    if (settings_.use_gauss)
    {
      // 2.3548 is 2 sqrt(2 ln 2), which converts the full width at half maximum to sigma. Points
      // more than 3 sigma away in time are skipped, and with a positive sigma the point itself
      // always weighs 1.
      const double sigma = settings_.gauss_width / 2.3548;
      for (std::size_t i = 0; i < n; ++i)
      {
        double sum = 0.0, weights = 0.0;
        for (std::size_t j = 0; j < n; ++j)
        {
          const double d = rt[j] - rt[i];
          if (std::abs(d) > 3.0 * sigma) continue;
          const double w = std::exp(-0.5 * d * d / (sigma * sigma));
          sum += w * values[j];
          weights += w;
        }
        out[i] = weights > 0 ? sum / weights : values[i];
      }
      return out;
    }
    const int half_full = static_cast<int>(sgolay_.size()) - 1;
    for (std::size_t i = 0; i < n; ++i)
    {
      // The half width shrinks to the distance from the nearer end, so the frame never leaves the
      // trace. Example: with 10 points and half_full 5, point 2 uses a 5-point frame, and points 0
      // and 9 are copied as they are.
      const int half = static_cast<int>(std::min<std::size_t>({static_cast<std::size_t>(half_full), i, n - 1 - i}));
      if (half == 0)
      {
        out[i] = values[i];
        continue;
      }
      const auto& c = sgolay_[static_cast<std::size_t>(half)];
      double s = 0.0;
      for (int j = -half; j <= half; ++j) s += c[static_cast<std::size_t>(j + half)] * values[i + j];
      // Undershoot from the filter's negative coefficients is clamped to 0.
      out[i] = std::max(0.0, s);
    }
    return out;
  }

  PeakGroupPicker::Borders PeakGroupPicker::borders_(const std::vector<double>& rt, const std::vector<double>& y,
                                                     std::size_t apex, std::size_t lo, std::size_t hi) const
  {
    std::size_t l = apex, r = apex;
    // The modes are exclusive: a positive peak_width takes precedence over legacy borders, and
    // legacy borders over the descending walk.
    if (settings_.peak_width > 0.0)
    {
      const double half = settings_.peak_width / 2.0;
      while (l > lo && rt[apex] - rt[l - 1] <= half) --l;
      while (r < hi && rt[r + 1] - rt[apex] <= half) ++r;
    }
    else if (settings_.legacy_borders)
    {
      while (l > lo && y[l] > 0.0) --l;
      while (r < hi && y[r] > 0.0) ++r;
    }
    else
    {
      // The walk continues while the next point is not higher and the current one is above the
      // floor, so a border lands on a local minimum or on the first point at or below the floor.
      // Example: apex 100, floor 5, left values 60, 20, 4, 3: the border stops at 4.
      const double floor = settings_.border_fraction * y[apex];
      while (l > lo && y[l - 1] <= y[l] && y[l] > floor) --l;
      while (r < hi && y[r + 1] <= y[r] && y[r] > floor) ++r;
    }
    return {apex, l, r, true};
  }

  PeakGroupPicker::Borders PeakGroupPicker::ownPeak_(const std::vector<double>& rt, const std::vector<double>& smoothed,
                                                     std::size_t start, std::size_t lo, std::size_t hi) const
  {
    // A trace shorter than the search region yields no peak instead of being read past its end.
    if (smoothed.size() <= hi) return {};
    std::size_t i = std::clamp(start, lo, hi);
    for (;;)
    {
      std::size_t best = i;
      // Hill climbing that tries the left neighbour first and moves right only to a point higher
      // still. It stops at a local maximum within [lo, hi].
      if (i > lo && smoothed[i - 1] > smoothed[best]) best = i - 1;
      if (i < hi && smoothed[i + 1] > smoothed[best]) best = i + 1;
      if (best == i) break;
      i = best;
    }
    if (!(smoothed[i] > 0.0)) return {};
    return borders_(rt, smoothed, i, lo, hi);
  }

  std::pair<std::size_t, std::size_t> PeakGroupPicker::searchRegion_(const std::vector<double>& rt,
                                                                     const PeakGroup& g) const
  {
    // Negative padding counts as none. The region grows point by point while the next point lies
    // within the padding of the border time.
    const double pad = std::max(0.0, settings_.resample_boundary);
    std::size_t lo = g.left, hi = g.right;
    while (lo > 0 && g.left_rt - rt[lo - 1] <= pad) --lo;
    while (hi + 1 < rt.size() && rt[hi + 1] - g.right_rt <= pad) ++hi;
    return {lo, hi};
  }

  void PeakGroupPicker::describe_(const std::vector<double>& rt, const std::vector<std::vector<double>>& traces,
                                  const std::vector<std::vector<double>>& smoothed, PeakGroup& g) const
  {
    const std::size_t nf = traces.size();
    g.trace_left.assign(nf, g.left);
    g.trace_right.assign(nf, g.right);
    // Own peaks serve both per-trace borders and quality; with consensus borders and no quality,
    // every trace simply keeps the group's borders.
    if (!settings_.use_consensus || settings_.compute_quality)
    {
      const auto [lo, hi] = searchRegion_(rt, g);
      std::vector<Borders> own(nf);
      std::vector<double> left_shift, right_shift;
      int unsupported = 0;
      for (std::size_t i = 0; i < nf; ++i)
      {
        own[i] = ownPeak_(rt, smoothed[i], g.apex, lo, hi);
        // A trace counts against the quality when it has no own peak, or when its own apex falls
        // outside the consensus borders even though it lies within the padded region.
        if (!own[i].found || own[i].apex < g.left || own[i].apex > g.right) ++unsupported;
        if (!own[i].found) continue;
        left_shift.push_back(rt[own[i].left] - g.left_rt);
        right_shift.push_back(rt[own[i].right] - g.right_rt);
      }
      if (settings_.compute_quality) g.quality = -static_cast<double>(unsupported);
      const double left_sd = deviation(left_shift), right_sd = deviation(right_shift);
      for (std::size_t i = 0; i < nf && !settings_.use_consensus; ++i)
      {
        if (!own[i].found) continue;
        // z is the distance of a trace's own border from the consensus border, in units of the
        // standard deviation of all found shifts; it is 0 when that deviation is 0. Example: left
        // shifts of 0, 2 and -2 s give a deviation of 1.63, so the 2 s shift has z 1.22.
        const double z_left = left_sd > 0 ? std::abs(rt[own[i].left] - g.left_rt) / left_sd : 0.0;
        const double z_right = right_sd > 0 ? std::abs(rt[own[i].right] - g.right_rt) / right_sd : 0.0;
        // Without recalculate_peaks, every found own peak keeps its own borders, however far they
        // stray.
        if (settings_.recalculate_peaks && std::max(z_left, z_right) > settings_.recalculate_max_z) continue;
        g.trace_left[i] = own[i].left;
        g.trace_right[i] = own[i].right;
      }
    }
    g.areas.resize(nf);
    g.backgrounds.resize(nf);
    g.quantified_areas.resize(nf);
    const double cutoff = settings_.quantification_cutoff;
    std::vector<double> kept;
    for (std::size_t i = 0; i < nf; ++i)
    {
      const auto& y = settings_.integrate_smoothed ? smoothed[i] : traces[i];
      std::tie(g.areas[i], g.backgrounds[i]) = integrate(rt, y, g.trace_left[i], g.trace_right[i], settings_.background);
      g.quantified_areas[i] = g.areas[i];
      if (cutoff <= 0.0) continue;
      kept.assign(y.begin(), y.end());
      // Points below the cutoff become 0, so a border point below it also shifts the baseline that
      // Original and Exact subtract.
      for (double& v : kept) v = v >= cutoff ? v : 0.0;
      g.quantified_areas[i] = integrate(rt, kept, g.trace_left[i], g.trace_right[i], settings_.background).first;
    }
  }

  std::vector<PeakGroupPicker::PeakGroup> PeakGroupPicker::pick(const std::vector<double>& rt,
                                                                const std::vector<std::vector<double>>& traces,
                                                                const std::vector<std::vector<double>>& precursors) const
  {
    std::vector<PeakGroup> groups;
    const std::size_t n = rt.size();
    // With fewer than 3 points, no interior point could be an apex.
    if (n < 3 || traces.empty()) return groups;
    std::vector<double> sum(n, 0.0);
    const auto add = [&sum](const std::vector<double>& smoothed) {
      for (std::size_t i = 0; i < sum.size() && i < smoothed.size(); ++i) sum[i] += smoothed[i];
    };
    std::vector<std::vector<double>> smoothed;
    smoothed.reserve(traces.size());
    for (const auto& trace : traces)
    {
      smoothed.push_back(smooth(rt, trace));
      add(smoothed.back());
    }
    // Precursors shape only the sum used to find apexes and borders; describe_ integrates only the
    // fragment traces.
    if (settings_.use_precursors)
      for (const auto& trace : precursors) add(smooth(rt, trace));
    const double level = upperMedian(sum);
    if (level <= 0.0 && settings_.log_sn_problems)
    {
      ZELVOR_LOG_WARN << "Signal-to-noise estimation: the noise level (median of the summed traces over " << n
                      << " points) is 0; every apex passes the signal-to-noise threshold." << std::endl;
    }
    // The floor keeps the ratio finite; with a zero median, every positive apex passes any finite
    // threshold.
    const double noise = std::max(level, 1e-12);

    for (std::size_t i = 1; i + 1 < n; ++i)
    {
      // The point must be strictly above its left neighbour and at least as high as its right one,
      // so a flat top yields only its leftmost point.
      if (!(sum[i] > sum[i - 1] && sum[i] >= sum[i + 1]) || sum[i] <= 0.0) continue;
      if (sum[i] / noise < settings_.signal_to_noise) continue;
      PeakGroup g;
      g.apex = i;
      g.apex_intensity = sum[i];
      const Borders b = borders_(rt, sum, i, 0, n - 1);
      g.left = b.left;
      g.right = b.right;
      g.left_rt = rt[g.left];
      g.right_rt = rt[g.right];
      if (settings_.widest_borders)
      {
        const auto [lo, hi] = searchRegion_(rt, g);
        double widest = -1.0;
        for (const auto& trace : smoothed)
        {
          const Borders own = ownPeak_(rt, trace, i, lo, hi);
          // The widest own peak in time sets the borders, widened if needed to keep the apex
          // inside. If no trace has its own peak, the borders of the sum stay.
          if (!own.found || rt[own.right] - rt[own.left] <= widest) continue;
          widest = rt[own.right] - rt[own.left];
          g.left = std::min(own.left, i);
          g.right = std::max(own.right, i);
        }
        g.left_rt = rt[g.left];
        g.right_rt = rt[g.right];
      }
      g.apex_rt = rt[i];
      if (settings_.min_peak_width > 0.0 && g.right_rt - g.left_rt < settings_.min_peak_width) continue;
      groups.push_back(g);
    }
    // The sort is stable, so groups with equal apex heights keep their time order.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const PeakGroup& a, const PeakGroup& b) { return a.apex_intensity > b.apex_intensity; });
    if (settings_.remove_overlapping)
    {
      std::vector<PeakGroup> kept;
      for (const auto& g : groups)
      {
        const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const PeakGroup& k) {
          // The filter is greedy: a group is dropped when its apex lies within the borders of a
          // stronger group already kept.
          return g.apex >= k.left && g.apex <= k.right;
        });
        if (!overlaps) kept.push_back(g);
      }
      groups.swap(kept);
    }
    const auto keepFirst = [&groups](int count) {
      if (count > 0 && groups.size() > static_cast<std::size_t>(count)) groups.resize(static_cast<std::size_t>(count));
    };
    // max_picked applies before quality filtering and max_groups after it, so the reported count
    // covers only groups that passed. Without quality, only the reported groups are described.
    keepFirst(settings_.max_picked);
    if (settings_.compute_quality)
    {
      for (auto& g : groups) describe_(rt, traces, smoothed, g);
      std::erase_if(groups, [&](const PeakGroup& g) { return g.quality < settings_.minimal_quality; });
    }
    keepFirst(settings_.max_groups);
    if (!settings_.compute_quality)
      for (auto& g : groups) describe_(rt, traces, smoothed, g);
    return groups;
  }
} // namespace Zelvor
