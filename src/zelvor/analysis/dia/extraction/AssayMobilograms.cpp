#include <zelvor/analysis/dia/extraction/AssayMobilograms.h>

#include <zelvor/analysis/dia/extraction/ChromatogramExtractor.h>

#include <algorithm>

namespace Zelvor
{
  void AssayMobilograms::fill(FeatureScorer::AssayTraces& traces, const Windows& windows, double apex_rt,
                              Glimra::ISpectrumAccess& ms2, Glimra::ISpectrumAccess* ms1)
  {
    traces.im_axis.clear();
    traces.fragment_mobilograms.clear();
    traces.ms1_mobilogram.clear();
    traces.library_im = windows.library_im;
    if (windows.library_im < 0) return;
    const double half = std::max(windows.half_range, MIN_HALF_RANGE);
    const double low = windows.library_im - half, high = windows.library_im + half;
    auto fragments =
      ChromatogramExtractor::mobilograms(ms2, apex_rt, traces.fragment_mz, windows.fragment_half_widths, low, high, BINS);
    const auto with_axis = std::find_if(fragments.begin(), fragments.end(), [](const auto& t) { return !t.rt.empty(); });
    if (with_axis == fragments.end()) return; // no ion-mobility array
    traces.im_axis = with_axis->rt;
    for (auto& f : fragments)
      traces.fragment_mobilograms.push_back(f.rt.empty() ? std::vector<double>(BINS, 0.0) : std::move(f.intensity));
    if (ms1)
    {
      auto precursor = ChromatogramExtractor::mobilogram(*ms1, apex_rt, windows.precursor_mz,
                                                         windows.precursor_half_width, low, high, BINS);
      traces.ms1_mobilogram = precursor.rt.empty() ? std::vector<double>(BINS, 0.0) : std::move(precursor.intensity);
    }
  }
} // namespace Zelvor
