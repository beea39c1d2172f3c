// WindowMetrics: from the spectrum summaries of one run to its metrics and isolation windows.
#include "DRUVWindowMetrics.h"

#include <zelvor/base/Median.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace Zelvor;
using namespace Zelvor::WindowMetricsTypes;

namespace Zelvor::WindowMetricsTypes
{
  // The vector is taken by value, so erasing NaN and infinities leaves the caller's copy intact.
  // NaN is passed to `median` as the fallback, which applies when nothing finite remains.
  double medianOfFinite(std::vector<double> values)
  {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }), values.end());
    return median(std::move(values), NaN);
  }

  // Two NaNs count as equal, so windows that both lack a FAIMS voltage or ion mobility range can
  // match. A NaN against a number is never equal, and otherwise the absolute tolerance is 1e-6.
  bool approximatelyEqual(double a, double b)
  {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::fabs(a - b) <= 1e-6;
  }

  // `members` must already be sorted by retention time: the first and last RT come from the ends
  // and the cycle times from neighbours. An empty group returns default statistics, which also
  // keeps `peaks[0]` below from being reached.
  GroupStatistics computeGroupStatistics(const SummaryRefs& members)
  {
    GroupStatistics stats;
    if (members.empty()) return stats;
    stats.first_rt = members.front().get().rt;
    stats.last_rt = members.back().get().rt;

    for (const auto& member : members) stats.total_tic += member.get().tic;

    // Each quantile RT is the RT of the first member whose running TIC reaches that share of the
    // total. Example: TICs 10, 30 and 60 at RT 1, 2 and 3 give a total of 100, so rt25 = 2, rt50 =
    // 3 and rt75 = 3. A total of 0 or less leaves the defaults.
    if (stats.total_tic > 0)
    {
      const double quantiles[3] = {0.25, 0.5, 0.75};
      double* targets[3] = {&stats.tic_rt_25, &stats.tic_rt_50, &stats.tic_rt_75};
      std::size_t next = 0;
      double running = 0.0;
      for (const auto& member : members)
      {
        running += member.get().tic;
        // A `while` rather than an `if`, because one member can pass several quantiles at once, as
        // the last member does in the example above.
        while (next < 3 && running >= quantiles[next] * stats.total_tic)
        {
          *targets[next] = member.get().rt;
          ++next;
        }
        if (next == 3) break;
      }
    }

    std::vector<std::uint64_t> peaks;
    peaks.reserve(members.size());
    for (const auto& member : members) peaks.push_back(member.get().peak_count);
    std::sort(peaks.begin(), peaks.end());
    // The quantiles are taken by index. Example: n = 5 uses indices 1, 2 and 3 for the 25th, 50th
    // and 75th percentiles, while n = 1 takes index 0 for all of them.
    const std::size_t n = peaks.size();
    stats.peaks_min = static_cast<double>(peaks[0]);
    stats.peaks_25 = static_cast<double>(peaks[n / 4]);
    stats.peaks_50 = static_cast<double>(peaks[n / 2]);
    stats.peaks_75 = static_cast<double>(peaks[n / 4 + n / 2]);
    stats.peaks_max = static_cast<double>(peaks[n - 1]);

    // Cycle times are differences between consecutive retention times in the group. Spectra
    // without a resolving power are NaN and drop out of that median.
    for (std::size_t i = 1; i < members.size(); ++i)
    {
      stats.cycle_times.push_back(members[i].get().rt - members[i - 1].get().rt);
    }
    stats.median_cycle_time = medianOfFinite(stats.cycle_times);
    std::vector<double> resolving_powers;
    resolving_powers.reserve(members.size());
    for (const auto& member : members) resolving_powers.push_back(member.get().resolving_power);
    stats.median_resolving_power = medianOfFinite(resolving_powers);
    return stats;
  }
} // namespace Zelvor::WindowMetricsTypes

namespace
{
  // Smallest and largest finite value; both NaN when none is finite.
  void finiteRange(const std::vector<double>& values, double& low, double& high)
  {
    low = NaN;
    high = NaN;
    for (const double v : values)
    {
      if (!std::isfinite(v)) continue;
      if (std::isnan(low) || v < low) low = v;
      if (std::isnan(high) || v > high) high = v;
    }
  }

  bool sameWindow(const SpectrumSummary& a, const SpectrumSummary& b)
  {
    return approximatelyEqual(a.target_mz, b.target_mz) && approximatelyEqual(a.lower_offset, b.lower_offset) &&
           approximatelyEqual(a.upper_offset, b.upper_offset) && approximatelyEqual(a.faims_cv, b.faims_cv) &&
           approximatelyEqual(a.im_lower, b.im_lower) && approximatelyEqual(a.im_upper, b.im_upper);
  }
} // namespace

// The counts cover every spectrum, even those without a valid RT. MS levels above 2 are counted as
// MSn but join no group and no window.
RunMetrics DRUVWindowMetrics::finalizeRun_(const RunAccumulator& accumulator)
{
  RunMetrics run;
  run.instrument_name = accumulator.instrument_name;
  run.serial_number = accumulator.serial_number;
  run.start_time_stamp = accumulator.start_time_stamp;

  SummaryRefs ms1;
  SummaryRefs ms2;
  for (const auto& s : accumulator.spectra)
  {
    if (s.ms_level == 1) ++run.ms1_count;
    if (s.ms_level >= 2) ++run.msn_count;
    if (s.ms_level == 2)
    {
      ++run.ms2_count;
      if (s.precursor_count > 1) ++run.multi_precursor_count;
      if (s.single_im_scan) ++run.single_im_scan_count;
      if (s.has_isolation_window && s.im_array_without_range) ++run.im_array_without_range_count;
    }
    // `!(rt >= 0)` also catches NaN. Such spectra are only counted; they are excluded from the RT
    // range, the precursor range, the groups and the windows.
    if (!(s.rt >= 0))
    {
      ++run.without_rt_count;
      continue;
    }
    if (std::isnan(run.rt_min) || s.rt < run.rt_min) run.rt_min = s.rt;
    if (std::isnan(run.rt_max) || s.rt > run.rt_max) run.rt_max = s.rt;
    if (s.ms_level >= 2 && std::isfinite(s.precursor_mz))
    {
      if (std::isnan(run.precursor_mz_min) || s.precursor_mz < run.precursor_mz_min) run.precursor_mz_min = s.precursor_mz;
      if (std::isnan(run.precursor_mz_max) || s.precursor_mz > run.precursor_mz_max) run.precursor_mz_max = s.precursor_mz;
    }
    if (s.ms_level == 1) ms1.push_back(std::cref(s));
    else if (s.ms_level == 2) ms2.push_back(std::cref(s));
  }

  const auto by_rt = [](const SpectrumSummary& a, const SpectrumSummary& b) { return a.rt < b.rt; };
  // A stable sort keeps the reading order of spectra that share the same RT, so the first member
  // of a window and the cycle-time order stay deterministic.
  std::stable_sort(ms1.begin(), ms1.end(), by_rt);
  std::stable_sort(ms2.begin(), ms2.end(), by_rt);

  run.ms1 = computeGroupStatistics(ms1);
  run.ms2 = computeGroupStatistics(ms2);

  // Window search: a spectrum joins the first window (in creation order) under its key or a
  // neighbouring key whose first member matches it in all six window values.
  std::vector<SummaryRefs> members;
  std::map<std::int64_t, std::vector<std::size_t>> windows_by_key;
  SummaryRefs without_window;
  for (const auto& ref : ms2)
  {
    const SpectrumSummary& s = ref.get();
    if (!s.has_isolation_window)
    {
      without_window.push_back(ref);
      continue;
    }
    // The key is the target in thousandths of m/z, and probing key−1 and key+1 catches targets
    // within the tolerance that round to neighbouring keys. Example: 500.0004996 gives key 500 and
    // 500.0005004 gives key 501, yet they differ by only 8e-7.
    const std::int64_t key = std::llround(s.target_mz * 1000.0);
    std::size_t match = members.size();
    for (const std::int64_t probe : {key - 1, key, key + 1})
    {
      const auto it = windows_by_key.find(probe);
      if (it == windows_by_key.end()) continue;
      for (const std::size_t index : it->second)
      {
        // Candidates are compared with each window's first member only, so a window cannot drift
        // step by step away from its first spectrum.
        if (sameWindow(members[index].front().get(), s))
        {
          match = index;
          break;
        }
      }
      if (match != members.size()) break;
    }
    // `match` already equals the index the new window gets, because it holds `members.size()`
    // before the `emplace_back`.
    if (match == members.size())
    {
      members.emplace_back();
      windows_by_key[key].push_back(match);
    }
    members[match].push_back(ref);
  }

  std::vector<double> counts, lower_bounds, upper_bounds, widths, median_cycle_times, tic_medians, total_tics,
    peak_medians, all_cycle_times;
  for (const auto& window_members : members)
  {
    // The window bounds come from its first member. Example: target 500 with offsets 12.5 and 12.5
    // gives 487.5 to 512.5 and a width of 25.
    const SpectrumSummary& first = window_members.front().get();
    IsolationWindowStats window;
    window.has_isolation_window = true;
    window.target_mz = first.target_mz;
    window.lower_mz = first.target_mz - first.lower_offset;
    window.upper_mz = first.target_mz + first.upper_offset;
    window.width = window.upper_mz - window.lower_mz;
    window.faims_cv = first.faims_cv;
    window.im_lower = first.im_lower;
    window.im_upper = first.im_upper;
    window.stats = computeGroupStatistics(window_members);
    window.spectrum_count = window_members.size();
    // This count feeds the "measured only once" warning in `warnAboutRun_`.
    if (window_members.size() == 1) ++run.single_spectrum_window_count;

    counts.push_back(static_cast<double>(window.spectrum_count));
    lower_bounds.push_back(window.lower_mz);
    upper_bounds.push_back(window.upper_mz);
    widths.push_back(window.width);
    median_cycle_times.push_back(window.stats.median_cycle_time);
    tic_medians.push_back(window.stats.tic_rt_50);
    total_tics.push_back(window.stats.total_tic);
    peak_medians.push_back(window.stats.peaks_50);
    all_cycle_times.insert(all_cycle_times.end(), window.stats.cycle_times.begin(), window.stats.cycle_times.end());
    run.windows.push_back(window);
  }
  run.window_count = run.windows.size();

  // The statistics of spectra without a window stay at their defaults when every MS2 spectrum has
  // a window.
  if (!without_window.empty())
  {
    run.no_window.stats = computeGroupStatistics(without_window);
    run.no_window.spectrum_count = without_window.size();
  }

  // `unused` receives the discarded end of each range: the m/z range runs from the smallest lower
  // bound to the largest upper bound.
  double unused = NaN;
  finiteRange(counts, run.cycles_min, run.cycles_max);
  finiteRange(lower_bounds, run.mz_range_min, unused);
  finiteRange(upper_bounds, unused, run.mz_range_max);
  finiteRange(widths, run.window_width_min, run.window_width_max);
  finiteRange(tic_medians, run.tic_median_rt_min, run.tic_median_rt_max);
  finiteRange(total_tics, run.total_tic_min, run.total_tic_max);
  finiteRange(peak_medians, run.peaks_median_min, run.peaks_median_max);
  // Two cycle-time summaries: the median of all window cycle times pooled together, and the mean
  // of the per-window medians. The mean skips windows whose median is NaN, such as single-spectrum
  // windows, and stays at its default when none is finite.
  run.median_window_cycle_time = medianOfFinite(all_cycle_times);
  double sum = 0.0;
  std::size_t finite = 0;
  for (const double v : median_cycle_times)
  {
    if (!std::isfinite(v)) continue;
    sum += v;
    ++finite;
  }
  if (finite > 0) run.average_median_cycle_time = sum / static_cast<double>(finite);
  return run;
}
