// Mobilograms of one peak group for the ion-mobility scores: every fragment's (and the
// precursor's) m/z window summed over the spectra of the peak group's apex region, binned over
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

    // RT range of the apex region: the apex and its neighbours on the time axis, within the
    // peak group's bounds. One spectrum holds few points of an ion; three hold the top of its
    // elution peak.
    static std::pair<double, double> apexRegion(const std::vector<double>& rt, const PeakGroupPicker::PeakGroup& group);

    // Fills im_axis, fragment_mobilograms, ms1_mobilogram (when `ms1` is given) and library_im
    // from the spectra of the peak group's apex region on `traces.rt` (MS1: the scans within it,
    // or the nearest one); leaves them empty when those spectra have no ion-mobility array.
    static void fill(FeatureScorer::AssayTraces& traces, const Windows& windows, const PeakGroupPicker::PeakGroup& group,
                     Glimra::ISpectrumAccess& ms2, Glimra::ISpectrumAccess* ms1);
  };
} // namespace Zelvor
