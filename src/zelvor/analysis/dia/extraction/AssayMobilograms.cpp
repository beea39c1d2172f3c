/*
 * Builds one peak group's mobilograms. peakRegion turns the group's bounds into an RT span. Over
 * that span and library_im ± the half range, fill extracts a binned mobilogram for each fragment
 * window from MS2, plus one for the precursor from MS1 when that map is given.
 */
#include <zelvor/analysis/dia/extraction/AssayMobilograms.h>

#include <zelvor/analysis/dia/extraction/ChromatogramExtractor.h>

#include <algorithm>

namespace Zelvor
{
  std::pair<double, double> AssayMobilograms::peakRegion(const std::vector<double>& rt,
                                                         const PeakGroupPicker::PeakGroup& group)
  {
    // An apex outside the trace gives an empty span at apex_rt. Otherwise left is capped at the
    // apex, and right is kept between the apex and the last point: 10 points with left 3, apex 5
    // and right 12 give rt[3] to rt[9].
    if (group.apex >= rt.size()) return {group.apex_rt, group.apex_rt};
    const std::size_t right = std::min(std::max(group.right, group.apex), rt.size() - 1);
    return {rt[std::min(group.left, group.apex)], rt[right]};
  }

  void AssayMobilograms::fill(FeatureScorer::AssayTraces& traces, const Windows& windows,
                              const PeakGroupPicker::PeakGroup& group, Glimra::ISpectrumAccess& ms2,
                              Glimra::ISpectrumAccess* ms1)
  {
    // Cleared first, so every early return leaves the outputs empty.
    traces.im_axis.clear();
    traces.fragment_mobilograms.clear();
    traces.ms1_mobilogram.clear();
    traces.library_im = windows.library_im;
    if (windows.library_im < 0) return;
    // An extraction_window of 0.04 still gives ±0.06.
    const double half = std::max(windows.extraction_window, MIN_HALF_RANGE);
    const double low = windows.library_im - half, high = windows.library_im + half;
    const auto [rt_low, rt_high] = peakRegion(traces.rt, group);
    auto fragments = ChromatogramExtractor::mobilograms(ms2, rt_low, rt_high, traces.fragment_mz,
                                                        windows.fragment_half_widths, low, high, BINS);
    const auto with_axis = std::find_if(fragments.begin(), fragments.end(), [](const auto& t) { return !t.rt.empty(); });
    if (with_axis == fragments.end()) return; // no ion-mobility array
    traces.im_axis = with_axis->rt;
    for (auto& f : fragments)
      traces.fragment_mobilograms.push_back(f.rt.empty() ? std::vector<double>(BINS, 0.0) : std::move(f.intensity));
    if (ms1)
    {
      auto precursor = ChromatogramExtractor::mobilograms(*ms1, rt_low, rt_high, {windows.precursor_mz},
                                                          {windows.precursor_half_width}, low, high, BINS);
      traces.ms1_mobilogram =
        precursor.front().rt.empty() ? std::vector<double>(BINS, 0.0) : std::move(precursor.front().intensity);
    }
  }
} // namespace Zelvor
