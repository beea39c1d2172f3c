// Mobilograms of one peak group for the ion-mobility scores: every fragment's (and the
// precursor's) m/z window summed over the spectra of the peak group, binned over
// the library ion mobility +- a range.
#pragma once

#include <zelvor/analysis/dia/scoring/FeatureScorer.h>
#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>
#include <zelvor/kernel/ISpectrumAccess.h>

#include <utility>
#include <vector>

namespace Zelvor
{
  class AssayMobilograms
  {
  public:
    // Smallest half range: the mobility peak of a fragment must fit with its flanks.
    static constexpr double MIN_HALF_RANGE = 0.06;
    static constexpr std::size_t BINS = 24;

    struct Windows
    {
      double library_im = -1.0;
      double extraction_window = MIN_HALF_RANGE; // full width of the MS2 window; the range is +- max(it, MIN_HALF_RANGE)
      std::vector<double> fragment_half_widths; // m/z, per fragment of the traces
      double precursor_mz = 0.0;
      double precursor_half_width = 0.0;
    };

    // RT range of the peak group, from its left to its right bound. An ion keeps its mobility
    // while it elutes, so every spectrum of the peak adds points to its mobility peak; those of
    // the apex alone leave a weak ion's peak below the noise.
    static std::pair<double, double> peakRegion(const std::vector<double>& rt, const PeakGroupPicker::PeakGroup& group);

    // Fills im_axis, fragment_mobilograms, ms1_mobilogram (when `ms1` is given) and library_im
    // from the spectra of the peak group on `traces.rt` (MS1: the scans within it,
    // or the nearest one); leaves them empty when those spectra have no ion-mobility array.
    static void fill(FeatureScorer::AssayTraces& traces, const Windows& windows, const PeakGroupPicker::PeakGroup& group,
                     Glimra::ISpectrumAccess& ms2, Glimra::ISpectrumAccess* ms1);
  };
} // namespace Zelvor
