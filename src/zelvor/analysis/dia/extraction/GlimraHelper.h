// Window selection of the DIA extraction: which transitions of a list belong to which SWATH map,
// and sub-lists (transitions with their compounds and proteins) per window and per batch.
#pragma once

#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/analysis/dia/runs/SwathMap.h>

#include <cstddef>
#include <vector>

namespace Zelvor
{
  class GlimraHelper
  {
  public:
    // The transitions whose precursor m/z p lies in [lower, upper - min_upper_edge_dist), with
    // the compounds they refer to and the proteins of those compounds (all in list order).
    static void selectSwathTransitions(const Glimra::LightTargetedExperiment& list,
                                       Glimra::LightTargetedExperiment& sub, double min_upper_edge_dist, double lower,
                                       double upper);

    // A precursor looking for its diaPASEF window: its m/z and ion mobility, how far (1/K0) its
    // mobility extraction reaches on either side, and whether mobility boxes count at all.
    struct PrecursorWindowQuery
    {
      double mz = 0.0;
      double im = -1.0;
      double im_reach = 0.0;
      bool by_mobility = true;
    };

    // The window of a precursor among `candidates` (indices into `maps`), as a position in
    // `candidates`; candidates.size() when none qualifies. A candidate qualifies when
    // lower <= mz < upper - min_upper_edge_dist and, by mobility, its ion-mobility box (when it
    // has both bounds) lies within im_reach of im. The box holding im wins, else the nearest box,
    // then the m/z centre nearest mz, then the earlier candidate.
    static std::size_t pasefWindowOf(const std::vector<Glimra::SwathMap>& maps, const std::vector<std::size_t>& candidates,
                                     const PrecursorWindowQuery& precursor, double min_upper_edge_dist);

    // diaPASEF: one map index per transition (-1 when no map holds it), chosen by pasefWindowOf
    // among the maps that are not MS1 maps, with the precursor ion mobility (the compound's, else
    // the transition's) and the full ion-mobility extraction width `im_extraction_window`
    // (non-positive: the whole mobility range, which meets every box).
    static void selectSwathTransitionsPasef(const Glimra::LightTargetedExperiment& list, std::vector<int>& windows,
                                            double min_upper_edge_dist, const std::vector<Glimra::SwathMap>& maps,
                                            double im_extraction_window);

    // Targeted / PRM-like data with overlapping windows: one map index per transition, the map
    // whose centre is nearest the precursor m/z among those with lower < p < upper and
    // |upper - p| >= d (ties keep the earlier map); -1 when none. MS1 maps never take a transition.
    static void assignBestMatchingWindows(const Glimra::LightTargetedExperiment& list, std::vector<int>& windows,
                                          const std::vector<Glimra::SwathMap>& maps, double min_upper_edge_dist);

    // The transitions assigned to `window`, with their compounds and proteins (list order).
    static Glimra::LightTargetedExperiment subListForWindow(const Glimra::LightTargetedExperiment& list,
                                                            const std::vector<int>& windows, int window);

    // Batch `batch` of at most `batch_size` compounds: all proteins of the source, the compounds
    // [batch * batch_size, min((batch + 1) * batch_size, C)) and, in source order, the
    // transitions referring to them.
    static Glimra::LightTargetedExperiment sliceCompoundBatch(const Glimra::LightTargetedExperiment& source,
                                                              std::size_t batch_size, std::size_t batch);

    // The batch size used for `compounds` compounds: all of them when `batch_size` < 1 or larger
    // than the count; and the number of batches (0 for no compounds).
    static std::size_t effectiveBatchSize(long long batch_size, std::size_t compounds);
    static std::size_t batchCount(std::size_t batch_size, std::size_t compounds);
  };
} // namespace Zelvor
