/*
 * Pools the peaks of the spectra nearest to an RT into one CombinedSpectrum, keeping only those
 * inside given m/z ranges and an optional ion-mobility window. nearest picks the spectrum indices,
 * and the range-based combine copies each spectrum's qualifying peaks in turn. The result is then
 * either spread onto a regular m/z grid by resample or put in m/z order by sortPooled. The other
 * two combine overloads both end in the range-based one.
 */
#include <zelvor/analysis/dia/extraction/ApexSpectra.h>

#include <zelvor/base/LockstepSearch.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>

namespace Zelvor
{
  namespace
  {
    // Pooled peaks sorted by m/z (as (m/z, intensity) pairs) where they are not in that order.
    void sortPooled(CombinedSpectrum& s)
    {
      // (m/z, intensity) pairs compared as std::pair compares them (a NaN m/z is below nothing).
      const auto below = [&](std::size_t i) {
        return s.mz[i] < s.mz[i - 1] || (s.mz[i] == s.mz[i - 1] && s.intensity[i] < s.intensity[i - 1]);
      };
      // Scans for the first out-of-order pair. An already sorted spectrum, including one with
      // fewer than two peaks, returns here without being copied.
      std::size_t i = 1;
      while (i < s.mz.size() && !below(i)) ++i;
      if (i >= s.mz.size()) return;
      // One buffer per thread, reused between calls.
      thread_local std::vector<std::pair<double, double>> peaks;
      peaks.clear();
      for (std::size_t k = 0; k < s.mz.size(); ++k) peaks.emplace_back(s.mz[k], s.intensity[k]);
      std::sort(peaks.begin(), peaks.end());
      for (std::size_t k = 0; k < peaks.size(); ++k) std::tie(s.mz[k], s.intensity[k]) = peaks[k];
    }

    // The pooled peaks `s` (in the order they were read) onto the grid, into `s`.
    void resample(CombinedSpectrum& s, double spacing)
    {
      std::map<long long, double> grid;
      for (std::size_t k = 0; k < s.mz.size(); ++k)
      {
        const double position = s.mz[k] / spacing;
        const auto lower = static_cast<long long>(std::floor(position));
        // Each peak is split linearly between the two grid points around it. With spacing 0.5, a
        // peak at m/z 100.2 lies near position 200.4, so about 0.6 of its intensity goes to point
        // 200 (m/z 100.0) and 0.4 to point 201 (m/z 100.5). A peak exactly on a grid point goes to
        // that point alone.
        const double upper_share = position - static_cast<double>(lower);
        grid[lower] += s.intensity[k] * (1.0 - upper_share);
        if (upper_share > 0) grid[lower + 1] += s.intensity[k] * upper_share;
      }
      s.mz.clear();
      s.intensity.clear();
      // The map iterates its keys in ascending order, so the resampled peaks come out sorted by
      // m/z.
      for (const auto& [index, intensity] : grid)
      {
        s.mz.push_back(static_cast<double>(index) * spacing);
        s.intensity.push_back(intensity);
      }
    }
  } // namespace

  std::vector<std::size_t> ApexSpectra::nearest(Glimra::ISpectrumAccess& access, double rt, std::size_t count)
  {
    std::vector<std::size_t> found;
    // Widens the RT tolerance passed to getSpectraByRT fourfold each round (1, 4, 16, ...). It
    // stops once the call returns at least `count` spectra or as many as the map holds, or once
    // the tolerance reaches 1e6.
    for (double delta = 1.0; found.size() < count && delta < 1e6; delta *= 4.0)
    {
      found = access.getSpectraByRT(rt, delta);
      if (found.size() >= access.getNrSpectra()) break;
    }
    // Closest RT first. The sort is stable, so spectra at an equal distance keep the order
    // getSpectraByRT gave them before the list is cut to `count` and reordered by index.
    std::stable_sort(found.begin(), found.end(), [&](std::size_t a, std::size_t b) {
      return std::abs(access.getSpectrumRTById(static_cast<int>(a)) - rt) <
             std::abs(access.getSpectrumRTById(static_cast<int>(b)) - rt);
    });
    if (found.size() > count) found.resize(count);
    std::sort(found.begin(), found.end());
    return found;
  }

  CombinedSpectrum ApexSpectra::combine(Glimra::ISpectrumAccess& access, double rt, const SpectrumScoreSettings& settings,
                                        const MobilityWindow& mobility, double mz_low, double mz_high)
  {
    CombinedSpectrum out;
    combine(access, rt, settings, mobility, mz_low, mz_high, out);
    return out;
  }

  void ApexSpectra::combine(Glimra::ISpectrumAccess& access, double rt, const SpectrumScoreSettings& settings,
                            const MobilityWindow& mobility, double mz_low, double mz_high, CombinedSpectrum& out)
  {
    thread_local MzRanges ranges(1);
    ranges.assign(1, {mz_low, mz_high});
    combine(access, rt, settings, mobility, ranges, out);
  }

  void ApexSpectra::combine(Glimra::ISpectrumAccess& access, double rt, const SpectrumScoreSettings& settings,
                            const MobilityWindow& mobility, const MzRanges& ranges, CombinedSpectrum& out)
  {
    out.mz.clear();
    out.intensity.clear();
    const double im_half = mobility.half_width + settings.im_extra_drift;
    // At least one spectrum is read even when add_up_spectra is zero or negative.
    for (const std::size_t index : nearest(access, rt, static_cast<std::size_t>(std::max(settings.add_up_spectra, 1))))
    {
      const auto spectrum = access.getSpectrumById(static_cast<int>(index));
      const auto& arrays = spectrum->binary_data_arrays;
      // Spectra without both an m/z and an intensity array are skipped.
      if (arrays.size() < 2 || !arrays[0] || !arrays[1]) continue;
      const auto im = mobility.centre >= 0 ? spectrum->getDriftTimeArray() : nullptr;
      const auto& m = arrays[0]->data;
      const auto& intensity = arrays[1]->data;
      const std::size_t end = std::min(m.size(), intensity.size());
      thread_local std::vector<double> lows;
      thread_local std::vector<std::size_t> firsts;
      lows.clear();
      for (const auto& range : ranges) lows.push_back(range.first);
      firsts.resize(lows.size());
      lockstepLowerBounds(m.data(), end, lows.data(), lows.size(), firsts.data());
      for (std::size_t r = 0; r < ranges.size(); ++r)
      {
        if (!im)
        {
          // The range's peaks in one stretch.
          std::size_t last = firsts[r];
          while (last < end && m[last] <= ranges[r].second) ++last;
          out.mz.insert(out.mz.end(), m.begin() + firsts[r], m.begin() + last);
          out.intensity.insert(out.intensity.end(), intensity.begin() + firsts[r], intensity.begin() + last);
          continue;
        }
        // Peaks whose index lies beyond the drift-time array are kept. Only peaks with a known
        // mobility outside centre ± im_half are dropped.
        for (std::size_t i = firsts[r]; i < end && m[i] <= ranges[r].second; ++i)
        {
          if (im && i < im->data.size() && std::abs(im->data[i] - mobility.centre) > im_half) continue;
          out.mz.push_back(m[i]);
          out.intensity.push_back(intensity[i]);
        }
      }
    }
    if (settings.resample && settings.spacing > 0) resample(out, settings.spacing);
    else sortPooled(out);
  }
} // namespace Zelvor
