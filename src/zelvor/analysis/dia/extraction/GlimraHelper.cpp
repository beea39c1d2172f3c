/*
 * Assigns library transitions to SWATH or diaPASEF maps by precursor m/z (and ion mobility for
 * diaPASEF), and cuts sub-lists out of a LightTargetedExperiment. A selection is made either
 * straight into a sub-list (selectSwathTransitions) or as one map index per transition, which
 * subListForWindow later turns into a sub-list. Both sub-list paths end in completeSubList, which
 * adds the referenced compounds and their proteins in the full list's order. Compound batches are
 * cut by position, with effectiveBatchSize and batchCount giving their size and number.
 */
#include <zelvor/analysis/dia/extraction/GlimraHelper.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <unordered_map>
#include <unordered_set>

namespace Zelvor
{
  namespace
  {
    // Compounds referred to by the chosen transitions, then the proteins of those compounds.
    void completeSubList(const Glimra::LightTargetedExperiment& list, Glimra::LightTargetedExperiment& sub)
    {
      // A compound is kept only when some chosen transition names it; a transition whose
      // peptide_ref matches no compound adds nothing, and repeated refs count once.
      std::unordered_set<std::string> refs;
      for (const auto& t : sub.transitions) refs.insert(t.peptide_ref);
      std::unordered_set<std::string> proteins;
      for (const auto& c : list.compounds)
      {
        if (!refs.count(c.id)) continue;
        sub.compounds.push_back(c);
        proteins.insert(c.protein_refs.begin(), c.protein_refs.end());
      }
      // A protein is kept when any kept compound lists it; all others are dropped, whatever the
      // transitions say.
      for (const auto& p : list.proteins)
        if (proteins.count(p.id)) sub.proteins.push_back(p);
    }
  } // namespace

  void GlimraHelper::selectSwathTransitions(const Glimra::LightTargetedExperiment& list,
                                            Glimra::LightTargetedExperiment& sub, double min_upper_edge_dist,
                                            double lower, double upper)
  {
    // The output is cleared first, so it holds only this range's selection. Example: lower 400,
    // upper 425, min_upper_edge_dist 1 takes precursors in [400, 424); 424.5 is left out.
    sub.clear();
    for (const auto& t : list.transitions)
    {
      if (t.precursor_mz >= lower && t.precursor_mz < upper - min_upper_edge_dist) sub.transitions.push_back(t);
    }
    completeSubList(list, sub);
  }

  std::size_t GlimraHelper::pasefWindowOf(const std::vector<Glimra::SwathMap>& maps,
                                          const std::vector<std::size_t>& candidates,
                                          const PrecursorWindowQuery& precursor, double min_upper_edge_dist)
  {
    // Starting at candidates.size() makes "no candidate qualified" the answer when the loop
    // accepts none.
    std::size_t best = candidates.size();
    // Pairs compare lexicographically: distance outside the mobility box first, then m/z distance
    // to the centre. The max first member lets any qualifying candidate win, and the strict <
    // below keeps the earlier candidate on a full tie.
    std::pair<double, double> best_distance{std::numeric_limits<double>::max(), 0.0};
    for (std::size_t w = 0; w < candidates.size(); ++w)
    {
      const auto& m = maps[candidates[w]];
      if (precursor.mz < m.lower || precursor.mz >= m.upper - min_upper_edge_dist) continue;
      double outside = 0.0; // mobility distance to the box, 0 inside it
      // Example: box [0.9, 1.1] with im 1.2 gives max(-0.3, 0.1, 0) = 0.1, and im 1.0 gives 0.
      // Without mobility, or with a negative bound, outside stays 0, so only m/z decides.
      if (precursor.by_mobility && m.imLower >= 0 && m.imUpper >= 0)
        outside = std::max({m.imLower - precursor.im, precursor.im - m.imUpper, 0.0});
      // A box farther than im_reach is rejected; with an infinite reach none is.
      if (outside > precursor.im_reach) continue;
      const std::pair<double, double> d{outside, std::abs(precursor.mz - m.center)};
      if (d < best_distance)
      {
        best_distance = d;
        best = w;
      }
    }
    return best;
  }

  void GlimraHelper::selectSwathTransitionsPasef(const Glimra::LightTargetedExperiment& list, std::vector<int>& windows,
                                                 double min_upper_edge_dist, const std::vector<Glimra::SwathMap>& maps,
                                                 double im_extraction_window)
  {
    // assign replaces any earlier contents, so every transition starts unassigned.
    windows.assign(list.transitions.size(), -1);
    std::vector<std::size_t> ms2_maps;
    for (std::size_t i = 0; i < maps.size(); ++i)
      if (!maps[i].ms1) ms2_maps.push_back(i);
    std::unordered_map<std::string, double> compound_im; // calibration corrects the compounds' values
    for (const auto& c : list.compounds) compound_im.emplace(c.id, c.drift_time);
    PrecursorWindowQuery precursor;
    // The reach is half the full width: a width of 0.06 reaches 0.03 on either side of the
    // precursor.
    precursor.im_reach =
      im_extraction_window > 0 ? im_extraction_window / 2.0 : std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < list.transitions.size(); ++j)
    {
      const auto& t = list.transitions[j];
      const auto it = compound_im.find(t.peptide_ref);
      precursor.mz = t.precursor_mz;
      // The compound's drift time wins when the compound is found and the value is non-negative;
      // otherwise the transition's own precursor_im is used.
      precursor.im = it != compound_im.end() && it->second >= 0 ? it->second : t.precursor_im;
      const std::size_t w = pasefWindowOf(maps, ms2_maps, precursor, min_upper_edge_dist);
      // w is a position in ms2_maps and is turned back into a map index here; w == ms2_maps.size()
      // leaves -1.
      if (w < ms2_maps.size()) windows[j] = static_cast<int>(ms2_maps[w]);
    }
  }

  void GlimraHelper::assignBestMatchingWindows(const Glimra::LightTargetedExperiment& list, std::vector<int>& windows,
                                               const std::vector<Glimra::SwathMap>& maps, double min_upper_edge_dist)
  {
    // resize keeps entries already present, and those compete below as the current choice; only
    // added entries start at -1.
    windows.resize(list.transitions.size(), -1);
    for (std::size_t i = 0; i < maps.size(); ++i)
    {
      const auto& m = maps[i];
      if (m.ms1) continue; // an MS1 map holds no fragments
      for (std::size_t j = 0; j < list.transitions.size(); ++j)
      {
        const double p = list.transitions[j].precursor_mz;
        // Both bounds are open here, unlike selectSwathTransitions. With upper 425 and d 1, p =
        // 424 passes (distance 1) and p = 424.5 fails.
        if (!(m.lower < p && p < m.upper && std::abs(m.upper - p) >= min_upper_edge_dist)) continue;
        const int current = windows[j];
        // Strict < makes ties keep the map found first; current is always a map index set by this
        // loop or passed in.
        if (current < 0 || std::abs(m.center - p) < std::abs(maps[static_cast<std::size_t>(current)].center - p))
        {
          windows[j] = static_cast<int>(i);
        }
      }
    }
  }

  Glimra::LightTargetedExperiment GlimraHelper::subListForWindow(const Glimra::LightTargetedExperiment& list,
                                                                 const std::vector<int>& windows, int window)
  {
    Glimra::LightTargetedExperiment sub;
    // Bounded by both sizes, so a shorter windows vector leaves the trailing transitions out.
    for (std::size_t j = 0; j < list.transitions.size() && j < windows.size(); ++j)
      if (windows[j] == window) sub.transitions.push_back(list.transitions[j]);
    completeSubList(list, sub);
    return sub;
  }

  Glimra::LightTargetedExperiment GlimraHelper::sliceCompoundBatch(const Glimra::LightTargetedExperiment& source,
                                                                   std::size_t batch_size, std::size_t batch)
  {
    Glimra::LightTargetedExperiment sub;
    // Every protein is copied whatever the batch's compounds are, even for an empty batch.
    sub.proteins = source.proteins;
    const std::size_t n = source.compounds.size();
    // Example: 10 compounds and batch_size 4 give batch 2 = [8, 10); batch 3 starts at 12 >= 10
    // and so holds no compounds.
    const std::size_t begin = batch * batch_size;
    if (batch_size == 0 || begin >= n) return sub;
    const std::size_t end = std::min(begin + batch_size, n);
    std::unordered_set<std::string> ids;
    for (std::size_t i = begin; i < end; ++i)
    {
      sub.compounds.push_back(source.compounds[i]);
      ids.insert(source.compounds[i].id);
    }
    // Transitions stay in source order and are matched by peptide_ref to this batch's compound
    // ids.
    for (const auto& t : source.transitions)
      if (ids.count(t.peptide_ref)) sub.transitions.push_back(t);
    return sub;
  }

  std::size_t GlimraHelper::effectiveBatchSize(long long batch_size, std::size_t compounds)
  {
    // Examples with 120 compounds: batch_size 0 or -5 gives 120, 500 gives 120, and 50 gives 50.
    if (batch_size < 1 || compounds < static_cast<std::size_t>(batch_size)) return compounds;
    return static_cast<std::size_t>(batch_size);
  }

  std::size_t GlimraHelper::batchCount(std::size_t batch_size, std::size_t compounds)
  {
    if (batch_size < 1) return 0;
    // Ceiling division: 120 compounds in batches of 50 make 3. A zero size returns 0 before the
    // division can happen.
    return (compounds + batch_size - 1) / batch_size;
  }
} // namespace Zelvor
