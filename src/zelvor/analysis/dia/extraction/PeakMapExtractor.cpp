/*
 * Fills one peak map per extraction coordinate from the spectra that `access` serves. The first
 * pass sets each map's m/z and ion-mobility windows and gathers the RT span of all coordinates.
 * Only the spectra in that span are read, or every spectrum once any coordinate covers the whole
 * run. Each spectrum's peaks are ordered by m/z once, and every map binary-searches its window in
 * them. A map's points therefore come spectrum by spectrum and, within a spectrum, in ascending
 * m/z.
 */
#include <zelvor/analysis/dia/extraction/PeakMapExtractor.h>

#include <zelvor/base/Exception.h>

#include <algorithm>
#include <limits>
#include <numeric>

namespace Zelvor
{
  void PeakMapExtractor::extractPeakMaps(Glimra::ISpectrumAccess& access, std::vector<PeakMap>& maps,
                                         const std::vector<ExtractionCoordinates>& coordinates,
                                         double mz_extraction_window, bool ppm, double im_extraction_window,
                                         const std::string& extraction_function) const
  {
    // The check runs before `maps` is touched, so an unknown function leaves the caller's maps as
    // they were.
    if (extraction_function != "tophat")
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Unknown peak-map extraction function '" + extraction_function +
                                         "'; only 'tophat' is supported.");
    }
    maps.clear();
    // Resizing before the early return means an empty coordinate list yields an empty `maps`, not
    // stale contents.
    maps.resize(coordinates.size());
    if (coordinates.empty()) return;

    // Windows, and the coordinates ordered by lower m/z bound for the scan over each spectrum.
    double rt_min = std::numeric_limits<double>::max(), rt_max = std::numeric_limits<double>::lowest();
    bool whole_run = false;
    for (std::size_t i = 0; i < coordinates.size(); ++i)
    {
      const auto& c = coordinates[i];
      PeakMap& m = maps[i];
      m.coordinates = c;
      // The window is full width, so half goes to each side. With ppm, m/z 500 and a window of 20,
      // half = 500 * 20e-6 / 2 = 0.005 (499.995 to 500.005). In Th, 0.05 gives half 0.025.
      const double half = ppm ? c.mz * mz_extraction_window * 1e-6 / 2 : mz_extraction_window / 2;
      m.mz_window_lower = c.mz - half;
      m.mz_window_upper = c.mz + half;
      // A non-positive window or a negative coordinate ion mobility leaves this map without an
      // ion-mobility filter.
      if (im_extraction_window > 0 && c.ion_mobility >= 0)
      {
        m.im_window_lower = c.ion_mobility - im_extraction_window / 2;
        m.im_window_upper = c.ion_mobility + im_extraction_window / 2;
        m.im_filtered = true;
      }
      // Whole-run coordinates add nothing to the RT span; they switch the spectrum selection to
      // all spectra instead.
      if (c.wholeRun()) whole_run = true;
      else
      {
        rt_min = std::min(rt_min, c.rt_start);
        rt_max = std::max(rt_max, c.rt_end);
      }
    }
    std::vector<std::size_t> order(coordinates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Maps are visited in ascending lower m/z bound. Each map does its own search, so its contents
    // do not depend on this order.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return maps[a].mz_window_lower < maps[b].mz_window_lower;
    });

    std::vector<std::size_t> spectra;
    if (whole_run)
    {
      spectra.resize(access.getNrSpectra());
      std::iota(spectra.begin(), spectra.end(), std::size_t{0});
    }
    else
    {
      // The span is passed as centre and half-width: rt_min 100 and rt_max 300 give centre 200,
      // half-width 100. Here at least one coordinate is not whole-run, so both bounds are set.
      spectra = access.getSpectraByRT((rt_min + rt_max) / 2, (rt_max - rt_min) / 2);
    }

    for (const std::size_t s : spectra)
    {
      const double rt = access.getSpectrumMetaById(static_cast<int>(s)).rt;
      const Glimra::SpectrumPtr spectrum = access.getSpectrumById(static_cast<int>(s));
      const auto mz_array = spectrum->getMZArray();
      const auto int_array = spectrum->getIntensityArray();
      // Spectra without m/z or intensity arrays, or without peaks, contribute nothing to any map.
      if (!mz_array || !int_array || mz_array->data.empty()) continue;
      const auto im_array = spectrum->getDriftTimeArray();
      const auto& mz = mz_array->data;
      const auto& intensity = int_array->data;
      // Ion mobility is used only when it has one value per peak; otherwise the peaks are treated
      // as carrying none.
      const std::vector<double>* im = (im_array && im_array->data.size() == mz.size()) ? &im_array->data : nullptr;
      // Spectra may come unsorted; order the peaks by m/z once.
      std::vector<std::size_t> peaks(mz.size());
      std::iota(peaks.begin(), peaks.end(), std::size_t{0});
      // Sorted spectra skip the sort. The stable sort keeps peaks of equal m/z in their original
      // order.
      if (!std::is_sorted(mz.begin(), mz.end()))
        std::stable_sort(peaks.begin(), peaks.end(), [&](std::size_t a, std::size_t b) { return mz[a] < mz[b]; });

      for (const std::size_t i : order)
      {
        PeakMap& m = maps[i];
        const auto& c = m.coordinates;
        // The RT range is inclusive at both ends; spectra outside it are skipped per map, not per
        // spectrum.
        if (!c.wholeRun() && (rt < c.rt_start || rt > c.rt_end)) continue;
        // This finds the first peak at or above the lower bound; the loop then runs to the last
        // peak at or below the upper bound, inclusive.
        auto it = std::lower_bound(peaks.begin(), peaks.end(), m.mz_window_lower,
                                   [&](std::size_t p, double value) { return mz[p] < value; });
        for (; it != peaks.end() && mz[*it] <= m.mz_window_upper; ++it)
        {
          const std::size_t p = *it;
          const double peak_im = im ? (*im)[p] : -1.0;
          // The filter applies only when the spectrum has ion mobility. Peaks of spectra without
          // it pass an ion-mobility-filtered map unchecked.
          if (im && m.im_filtered && (peak_im < m.im_window_lower || peak_im > m.im_window_upper)) continue;
          m.rt.push_back(rt);
          m.mz.push_back(mz[p]);
          // Only spectra with ion mobility add to `m.im`, so mixed spectra leave it shorter than
          // the other columns.
          if (im) m.im.push_back(peak_im);
          m.intensity.push_back(intensity[p]);
        }
      }
    }
    // A map whose spectra only sometimes carried ion mobility keeps no partial ion-mobility column.
    for (auto& m : maps)
      if (!m.im.empty() && m.im.size() != m.intensity.size()) m.im.clear();
  }
} // namespace Zelvor
