// Mobilograms of one peak group for the ion-mobility scores: every fragment's (and the
// precursor's) m/z window in the apex spectrum, binned over the library ion mobility +- a range.
#pragma once

#include <zelvor/analysis/dia/scoring/FeatureScorer.h>
#include <zelvor/kernel/ISpectrumAccess.h>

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
      double half_range = MIN_HALF_RANGE;
      std::vector<double> fragment_half_widths; // m/z, per fragment of the traces
      double precursor_mz = 0.0;
      double precursor_half_width = 0.0;
    };

    // Fills im_axis, fragment_mobilograms, ms1_mobilogram (when `ms1` is given) and library_im;
    // leaves them empty when the apex spectrum has no ion-mobility array.
    static void fill(FeatureScorer::AssayTraces& traces, const Windows& windows, double apex_rt,
                     Glimra::ISpectrumAccess& ms2, Glimra::ISpectrumAccess* ms1);
  };
} // namespace Zelvor
