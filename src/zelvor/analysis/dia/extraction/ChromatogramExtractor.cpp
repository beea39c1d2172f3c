/*
 * Sums spectrum intensities in m/z windows. extract walks the spectra of a map once, in RT order
 * where it can, and for each spectrum sums every target whose RT range covers it; integrate
 * applies the same sum to one window of given arrays. apexPeaks and the mobilograms overloads read
 * one spectrum near a given RT, or the spectra of an RT range, and report either the strongest
 * peak of each window or its intensities binned by ion mobility; the single-target forms wrap the
 * multi-target ones. Each one finds a window's first peak by binary search, so every m/z array is
 * expected in ascending order.
 */
#include <zelvor/analysis/dia/extraction/ChromatogramExtractor.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/LockstepSearch.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace Zelvor
{
  double ChromatogramExtractor::integrate(const std::vector<double>& mz, const std::vector<double>& intensity,
                                          const std::vector<double>* im, double target_mz, double half_width,
                                          double target_im, double im_half_width, bool bartlett)
  {
    // lower_bound needs mz ascending; the scan starts at the first peak at or above target_mz -
    // half_width and stops past target_mz + half_width, so both edges count.
    auto it = std::lower_bound(mz.begin(), mz.end(), target_mz - half_width);
    double sum = 0.0;
    for (; it != mz.end() && *it <= target_mz + half_width; ++it)
    {
      const std::size_t i = static_cast<std::size_t>(it - mz.begin());
      // The mobility filter applies only when an array is given and both target_im and
      // im_half_width are non-negative; a negative value in either turns it off.
      if (im && target_im >= 0.0 && im_half_width >= 0.0 && std::abs((*im)[i] - target_im) > im_half_width) continue;
      // The Bartlett weight falls linearly from 1 at the centre to 0 at the edges: with target 500
      // and half width 0.01, a peak at 500.005 adds half its intensity.
      const double weight = bartlett ? std::max(0.0, 1.0 - std::abs(*it - target_mz) / half_width) : 1.0;
      sum += weight * intensity[i];
    }
    return sum;
  }

  ChromatogramExtractor::ApexPeak ChromatogramExtractor::apexPeak(Glimra::ISpectrumAccess& access, double rt,
                                                                  double mz, double half_width)
  {
    // apexPeaks returns one result per m/z, so front() is this window's.
    return apexPeaks(access, rt, {mz}, {half_width}).front();
  }

  std::vector<ChromatogramExtractor::ApexPeak> ChromatogramExtractor::apexPeaks(Glimra::ISpectrumAccess& access,
                                                                                double rt, const std::vector<double>& mzs,
                                                                                const std::vector<double>& half_widths)
  {
    // Each result starts with NaN m/z, zero intensity and im -1; a window with no peak, or only
    // peaks of zero or lower intensity, keeps these, since the apex test below is strict.
    std::vector<ApexPeak> results(mzs.size(), ApexPeak{std::numeric_limits<double>::quiet_NaN()});
    // Only the first spectrum listed within 1e-3 of rt is read; if none is found, every result
    // keeps its start values.
    const auto indices = access.getSpectraByRT(rt, 1e-3);
    if (indices.empty()) return results;
    const auto spectrum = access.getSpectrumById(static_cast<int>(indices.front()));
    const auto mz_array = spectrum->getMZArray();
    const auto int_array = spectrum->getIntensityArray();
    if (!mz_array || !int_array) return results;
    const auto im_array = spectrum->getDriftTimeArray();
    const auto& m = mz_array->data;
    const auto& in = int_array->data;
    for (std::size_t k = 0; k < mzs.size(); ++k)
    {
      ApexPeak& result = results[k];
      const double mz = mzs[k], half_width = half_widths[k];
      double im_sum = 0.0, im_weight = 0.0;
      for (auto it = std::lower_bound(m.begin(), m.end(), mz - half_width); it != m.end() && *it <= mz + half_width;
           ++it)
      {
        const std::size_t i = static_cast<std::size_t>(it - m.begin());
        // Strictly greater, so among equal peaks the one with the lowest m/z stays the apex.
        if (in[i] > result.intensity)
        {
          result.intensity = in[i];
          result.mz = *it;
        }
        // Peaks beyond the end of a shorter mobility array add nothing to the mean.
        if (im_array && i < im_array->data.size())
        {
          im_sum += in[i] * im_array->data[i];
          im_weight += in[i];
        }
      }
      // Intensity-weighted mean: peaks of intensity 3 at im 0.8 and 1 at im 1.0 give (2.4 + 1.0) /
      // 4 = 0.85.
      if (im_weight > 0) result.im = im_sum / im_weight;
    }
    return results;
  }

  ChromatogramExtractor::Trace ChromatogramExtractor::mobilogram(Glimra::ISpectrumAccess& access, double rt, double mz,
                                                                 double half_width, double im_low, double im_high,
                                                                 std::size_t bins)
  {
    return mobilograms(access, rt, {mz}, {half_width}, im_low, im_high, bins).front();
  }

  std::vector<ChromatogramExtractor::Trace> ChromatogramExtractor::mobilograms(Glimra::ISpectrumAccess& access,
                                                                               double rt, const std::vector<double>& mzs,
                                                                               const std::vector<double>& half_widths,
                                                                               double range_low, double range_high,
                                                                               std::size_t bins)
  {
    // A given range goes to the RT-range overload with both ends at rt, which sums every spectrum
    // found within 1e-3 of rt, or the nearest one; below, the range comes from the window's own
    // peaks.
    if (range_low <= range_high) return mobilograms(access, rt, rt, mzs, half_widths, range_low, range_high, bins);
    std::vector<Trace> results(mzs.size());
    const auto indices = access.getSpectraByRT(rt, 1e-3);
    // With zero bins the step would divide by zero; that and a missing spectrum both give empty
    // traces.
    if (indices.empty() || bins == 0) return results;
    const auto spectrum = access.getSpectrumById(static_cast<int>(indices.front()));
    const auto mz_array = spectrum->getMZArray();
    const auto int_array = spectrum->getIntensityArray();
    const auto im_array = spectrum->getDriftTimeArray();
    if (!mz_array || !int_array || !im_array) return results;
    const auto& m = mz_array->data;
    const auto& in = int_array->data;
    const auto& im = im_array->data;
    for (std::size_t k = 0; k < mzs.size(); ++k)
    {
      const double mz = mzs[k], half_width = half_widths[k];
      double im_low = range_low, im_high = range_high;
      Trace& result = results[k];
      const auto first = std::lower_bound(m.begin(), m.end(), mz - half_width);
      if (im_low > im_high)
      {
        // Both ends start inverted so that the first peak sets them; if no peak is seen they stay
        // inverted and the trace is left empty.
        im_low = std::numeric_limits<double>::max();
        im_high = std::numeric_limits<double>::lowest();
        for (auto it = first; it != m.end() && *it <= mz + half_width; ++it)
        {
          const std::size_t i = static_cast<std::size_t>(it - m.begin());
          if (i >= im.size()) break;
          im_low = std::min(im_low, im[i]);
          im_high = std::max(im_high, im[i]);
        }
        if (im_low > im_high) continue; // no peak in the window
        // When the window's peaks share one mobility the step would be zero; widening by 0.01 on
        // each side gives a range 0.02 wide around it.
        if (im_high - im_low < 1e-6)
        {
          im_low -= 0.01;
          im_high += 0.01;
        }
      }
      // Example: range 0.8 to 1.0 with 4 bins gives step 0.05 and bin centres 0.825, 0.875, 0.925
      // and 0.975, stored in rt.
      const double step = (im_high - im_low) / static_cast<double>(bins);
      result.rt.resize(bins);
      result.intensity.assign(bins, 0.0);
      for (std::size_t b = 0; b < bins; ++b) result.rt[b] = im_low + (static_cast<double>(b) + 0.5) * step;
      for (auto it = first; it != m.end() && *it <= mz + half_width; ++it)
      {
        const std::size_t i = static_cast<std::size_t>(it - m.begin());
        if (i >= im.size() || im[i] < im_low || im[i] > im_high) continue;
        // A peak exactly at im_high maps to index bins, one past the end, and is clamped into the
        // last bin.
        const auto b = std::min(bins - 1, static_cast<std::size_t>((im[i] - im_low) / step));
        result.intensity[b] += in[i];
      }
    }
    return results;
  }

  std::vector<ChromatogramExtractor::Trace> ChromatogramExtractor::mobilograms(Glimra::ISpectrumAccess& access,
                                                                               double rt_low, double rt_high,
                                                                               const std::vector<double>& mzs,
                                                                               const std::vector<double>& half_widths,
                                                                               double im_low, double im_high,
                                                                               std::size_t bins)
  {
    std::vector<Trace> results(mzs.size());
    // The negated test also rejects a NaN bound.
    if (bins == 0 || !(im_low <= im_high)) return results;
    const double centre = (rt_low + rt_high) / 2.0;
    // The tolerance is half the range, with a floor of 1e-3 so that a point range still matches
    // spectra at that RT.
    auto indices = access.getSpectraByRT(centre, std::max(1e-3, (rt_high - rt_low) / 2.0));
    if (indices.empty())
    {
      // Nearest spectrum: widen the search until one is found.
      for (double delta = 0.5; indices.empty() && delta < 1e4; delta *= 2.0) indices = access.getSpectraByRT(centre, delta);
      if (indices.empty()) return results;
      // Picks the spectrum whose metadata RT lies closest to the centre; on a tie, the first one
      // listed wins.
      const auto nearest = *std::min_element(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
        return std::abs(access.getSpectrumMetaById(static_cast<int>(a)).rt - centre) <
               std::abs(access.getSpectrumMetaById(static_cast<int>(b)).rt - centre);
      });
      indices = {nearest};
    }
    // Every spectrum uses the same bins, so the intensities of all spectra add into one set of
    // bins per target.
    const double step = (im_high - im_low) / static_cast<double>(bins);
    for (const std::size_t index : indices)
    {
      const auto spectrum = access.getSpectrumById(static_cast<int>(index));
      const auto mz_array = spectrum->getMZArray();
      const auto int_array = spectrum->getIntensityArray();
      const auto im_array = spectrum->getDriftTimeArray();
      // A spectrum without all three arrays is skipped; a target whose spectra are all skipped
      // keeps an empty trace.
      if (!mz_array || !int_array || !im_array) continue;
      const auto& m = mz_array->data;
      const auto& in = int_array->data;
      const auto& im = im_array->data;
      for (std::size_t k = 0; k < mzs.size(); ++k)
      {
        Trace& result = results[k];
        // The bins are laid out on the first spectrum actually used, so an empty trace means none
        // was.
        if (result.rt.empty())
        {
          result.rt.resize(bins);
          result.intensity.assign(bins, 0.0);
          for (std::size_t b = 0; b < bins; ++b) result.rt[b] = im_low + (static_cast<double>(b) + 0.5) * step;
        }
        for (auto it = std::lower_bound(m.begin(), m.end(), mzs[k] - half_widths[k]);
             it != m.end() && *it <= mzs[k] + half_widths[k]; ++it)
        {
          const std::size_t i = static_cast<std::size_t>(it - m.begin());
          // Skips peaks outside [im_low, im_high] and peaks beyond the end of either array.
          if (i >= im.size() || i >= in.size() || im[i] < im_low || im[i] > im_high) continue;
          result.intensity[std::min(bins - 1, static_cast<std::size_t>((im[i] - im_low) / step))] += in[i];
        }
      }
    }
    return results;
  }

  namespace
  {
    // The spectra any target's RT range reaches: all of them when a target spans the whole run or
    // its range has no finite end (an RT window too wide to be a number after widening).
    std::vector<std::size_t> spectraOfTargets(Glimra::ISpectrumAccess& access,
                                              const std::vector<ChromatogramExtractor::Target>& targets)
    {
      double rt_min = std::numeric_limits<double>::max(), rt_max = std::numeric_limits<double>::lowest();
      bool whole_run = false;
      for (const auto& t : targets)
      {
        // One whole-run target is enough to read every spectrum.
        if (t.rt_start > t.rt_end) whole_run = true;
        rt_min = std::min(rt_min, t.rt_start);
        rt_max = std::max(rt_max, t.rt_end);
      }
      if (!whole_run && std::isfinite(rt_min) && std::isfinite(rt_max))
      {
        // Halving each bound before combining keeps centre and width finite where rt_min + rt_max
        // would overflow; ranges [10, 20] and [15, 40] give centre 25 and tolerance 15.
        return access.getSpectraByRT(rt_min / 2.0 + rt_max / 2.0, rt_max / 2.0 - rt_min / 2.0);
      }
      std::vector<std::size_t> spectra(access.getNrSpectra());
      std::iota(spectra.begin(), spectra.end(), 0);
      return spectra;
    }

    // Each trace gets a point for every spectrum in its range (spectra in RT order): sized once,
    // not grown point by point.
    void reservePoints(const std::vector<ChromatogramExtractor::Target>& targets, const std::vector<double>& spectrum_rt,
                       std::vector<ChromatogramExtractor::Trace>& traces)
    {
      for (std::size_t ti = 0; ti < targets.size(); ++ti)
      {
        const auto& t = targets[ti];
        // Counts the spectra with RT in [rt_start, rt_end] by two binary searches, which need
        // spectrum_rt ascending; a whole-run target reserves one point per spectrum.
        const std::size_t points =
          t.rt_start > t.rt_end
            ? spectrum_rt.size()
            : static_cast<std::size_t>(std::upper_bound(spectrum_rt.begin(), spectrum_rt.end(), t.rt_end) -
                                       std::lower_bound(spectrum_rt.begin(), spectrum_rt.end(), t.rt_start));
        traces[ti].rt.reserve(points);
        traces[ti].intensity.reserve(points);
      }
    }
  } // namespace

  std::vector<ChromatogramExtractor::Trace> ChromatogramExtractor::extract(Glimra::ISpectrumAccess& access,
                                                                           const std::vector<Target>& targets,
                                                                           const ChromExtractParams& params,
                                                                           const MzCorrection& correction)
  {
    std::vector<Trace> traces;
    extract(access, targets, params, correction, traces);
    return traces;
  }

  void ChromatogramExtractor::extract(Glimra::ISpectrumAccess& access, const std::vector<Target>& targets,
                                      const ChromExtractParams& params, const MzCorrection& correction,
                                      std::vector<Trace>& traces)
  {
    // The name is checked before traces is touched, so a throw leaves the caller's traces as they
    // were.
    if (params.extraction_function != "tophat" && params.extraction_function != "bartlett")
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Unknown extraction function '" + params.extraction_function + "'.");
    }
    const bool bartlett = params.extraction_function == "bartlett";
    // Resizing and clearing instead of reassigning keeps each trace's capacity for the next call.
    traces.resize(targets.size());
    for (auto& trace : traces)
    {
      trace.rt.clear();
      trace.intensity.clear();
    }
    if (targets.empty()) return;

    // Targets by corrected m/z, so that one forward walk per spectrum finds every window.
    std::vector<double> corrected(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i)
    {
      corrected[i] = correction.isIdentity() ? targets[i].mz : correction.apply(targets[i].mz);
    }
    std::vector<std::size_t> order(targets.size());
    std::iota(order.begin(), order.end(), 0);
    // order[rank] is the target at that rank by corrected m/z; active, by_start and entering hold
    // ranks, so sorting ranks sorts by m/z.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return corrected[a] < corrected[b]; });

    const std::vector<std::size_t> spectra = spectraOfTargets(access, targets);

    // Turns the full window into a half width, e.g. 0.06 into 0.03; a negative window gives -1,
    // and then no mobility array is fetched, which turns the filter off.
    const double im_half = params.im_extraction_window >= 0.0 ? params.im_extraction_window / 2.0 : -1.0;
    std::vector<double> spectrum_rt(spectra.size());
    bool ascending = true; // spectra in RT order: targets enter at their start and leave after their end
    for (std::size_t k = 0; k < spectra.size(); ++k)
    {
      spectrum_rt[k] = access.getSpectrumRTById(static_cast<int>(spectra[k]));
      // The first spectrum is compared with the lowest double; the negated test also treats a NaN
      // RT as out of order, which keeps every target active for the whole pass.
      if (!(spectrum_rt[k] >= (k == 0 ? std::numeric_limits<double>::lowest() : spectrum_rt[k - 1]))) ascending = false;
    }
    const auto bounded = [&](std::size_t ti) { return targets[ti].rt_start <= targets[ti].rt_end; };
    // The targets a spectrum is checked against, by rank in m/z order: all of them, or in RT order
    // those whose range has started (the unbounded ones from the first spectrum on).
    std::vector<std::size_t> active, entering;
    std::vector<std::size_t> by_start; // ranks of the bounded targets by start
    for (std::size_t rank = 0; rank < order.size(); ++rank)
    {
      // Out of RT order, every target is checked at each spectrum; in RT order, unbounded targets
      // are active from the start and bounded ones wait in by_start.
      if (!ascending || !bounded(order[rank])) active.push_back(rank);
      else by_start.push_back(rank);
    }
    std::sort(by_start.begin(), by_start.end(), [&](std::size_t a, std::size_t b) {
      return targets[order[a]].rt_start < targets[order[b]].rt_start;
    });
    std::size_t next_start = 0;
    const auto halfWidth = [&](double target_mz) {
      // In ppm, a 20 ppm window at m/z 500 gives 500 * 20 / 2 * 1e-6 = 0.005; an absolute window
      // of 0.05 gives 0.025.
      return params.ppm ? target_mz * params.mz_extraction_window / 2.0 * 1e-6 : params.mz_extraction_window / 2.0;
    };
    std::vector<std::size_t> in_range, firsts;
    std::vector<double> lows;
    // The reservations count spectra by binary search, which holds only when the RTs ascend.
    if (ascending) reservePoints(targets, spectrum_rt, traces);

    for (std::size_t k = 0; k < spectra.size(); ++k)
    {
      const double rt = spectrum_rt[k];
      // Targets whose start has been reached join active; next_start only moves forward, because
      // in this mode RT never decreases.
      if (ascending && next_start < by_start.size() && targets[order[by_start[next_start]]].rt_start <= rt)
      {
        entering.clear();
        for (; next_start < by_start.size() && targets[order[by_start[next_start]]].rt_start <= rt; ++next_start)
          entering.push_back(by_start[next_start]);
        // Sorting the entering ranks lets inplace_merge join two sorted runs, so active stays in
        // rank order and the lows built from it follow m/z.
        std::sort(entering.begin(), entering.end());
        const std::size_t before = active.size();
        active.insert(active.end(), entering.begin(), entering.end());
        std::inplace_merge(active.begin(), active.begin() + static_cast<std::ptrdiff_t>(before), active.end());
      }
      // With no target in range the spectrum is not even loaded, and no trace gets a point for it.
      if (active.empty()) continue;
      const Glimra::SpectrumPtr spectrum = access.getSpectrumById(static_cast<int>(spectra[k]));
      // The arrays read in place (getMZArray and getIntensityArray would copy their pointers).
      const auto& arrays = spectrum->binary_data_arrays;
      // Missing arrays bind to this empty vector, so the scans below find nothing and each target
      // in range records zero.
      static const std::vector<double> empty;
      const std::vector<double>& mz = arrays.size() > 0 && arrays[0] ? arrays[0]->data : empty;
      const std::vector<double>& intensity = arrays.size() > 1 && arrays[1] ? arrays[1]->data : empty;
      const auto im_array = im_half >= 0.0 ? spectrum->getDriftTimeArray() : nullptr;
      const std::vector<double>* im = im_array ? &im_array->data : nullptr;

      // The targets in range here (ascending m/z), then the first peaks of all their windows.
      in_range.clear();
      lows.clear();
      std::size_t kept = 0;
      for (const std::size_t rank : active)
      {
        const std::size_t ti = order[rank];
        const Target& t = targets[ti];
        // A bounded target can be before its start only out of RT order; once past its end in RT
        // order, it never comes back.
        if (bounded(ti) && (rt < t.rt_start || rt > t.rt_end))
        {
          if (!ascending) active[kept++] = rank; // checked again at the next spectrum
          continue;                               // in RT order, its range is over
        }
        // Surviving ranks are compacted to the front in place, keeping their order; active is cut
        // to kept after the sums.
        active[kept++] = rank;
        in_range.push_back(ti);
        lows.push_back(corrected[ti] - halfWidth(corrected[ti]));
      }
      firsts.resize(in_range.size());
      // firsts[j] is where the scan of in_range[j]'s window starts.
      lockstepLowerBounds(mz.data(), mz.size(), lows.data(), lows.size(), firsts.data());
      // Their intensities asked for together too, before the sums wait for them one by one.
      for (const std::size_t first : firsts)
        if (first < intensity.size()) __builtin_prefetch(intensity.data() + first);
      for (std::size_t j = 0; j < in_range.size(); ++j)
      {
        const std::size_t ti = in_range[j];
        const Target& t = targets[ti];
        const double target_mz = corrected[ti];
        const double half = halfWidth(target_mz);
        double sum = 0.0;
        for (std::size_t i = firsts[j]; i < mz.size() && mz[i] <= target_mz + half; ++i)
        {
          // Same mobility and weight rules as integrate, using the target's own mobility centre
          // and the shared half width.
          if (im && t.im >= 0.0 && std::abs((*im)[i] - t.im) > im_half) continue;
          const double weight = bartlett ? std::max(0.0, 1.0 - std::abs(mz[i] - target_mz) / half) : 1.0;
          sum += weight * intensity[i];
        }
        // A point is added for every spectrum in range, zero sums included.
        traces[ti].rt.push_back(rt);
        traces[ti].intensity.push_back(sum);
      }
      // Drops the targets whose range ended by this spectrum in RT order.
      active.resize(kept);
    }
  }
} // namespace Zelvor
