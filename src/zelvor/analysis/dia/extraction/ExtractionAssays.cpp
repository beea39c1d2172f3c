/*
 * Builds a library's per-compound assays and spreads them over the MS2 windows of a run.
 * buildAssays groups transitions by compound with a counting sort and puts each compound's
 * detecting transitions first. assignWindows passes each wanted, non-empty assay's precursor m/z
 * and corrected mobility to GlimraHelper::pasefWindowOf to find its window. byExpectedRt then
 * reorders each window's list by the RT the transformation predicts. Assay i is built for compound
 * i, so the later steps use assay indices as compound indices.
 */
#include <zelvor/analysis/dia/extraction/ExtractionAssays.h>

#include <zelvor/analysis/dia/extraction/GlimraHelper.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/kernel/CompoundIndex.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Zelvor::ExtractionAssays
{
  std::vector<Assay> buildAssays(const Glimra::LightTargetedExperiment& library, bool uis)
  {
    const CompoundIndex compound_index(library.compounds);
    // The transitions' compounds are looked up on all cores (the index is only read).
    constexpr std::size_t NO_COMPOUND = CompoundIndex::NONE;
    // Transitions whose peptide_ref matches no compound keep NO_COMPOUND and belong to no assay.
    std::vector<std::size_t> compound_of(library.transitions.size(), NO_COMPOUND);
    parallelFor(library.transitions.size(), [&](std::size_t t) {
      compound_of[t] = compound_index.find(library.transitions[t].peptide_ref);
    }, {0, 4096});
    // Each compound's transitions in list order (a counting sort), then its assay on all cores.
    std::vector<std::size_t> start(library.compounds.size() + 1, 0);
    // Counts go one slot ahead so that the prefix sum turns start[c] into compound c's offset:
    // transitions of compounds [1, 0, 1] give counts [0, 1, 2] and offsets [0, 1, 3].
    for (const std::size_t c : compound_of)
      if (c != NO_COMPOUND) ++start[c + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<std::size_t> by_compound(start.back()), next(start.begin(), start.end() - 1);
    // Placing transitions in increasing t keeps each compound's transitions in library order; the
    // example gives by_compound [1, 0, 2].
    for (std::size_t t = 0; t < compound_of.size(); ++t)
      if (compound_of[t] != NO_COMPOUND) by_compound[next[compound_of[t]]++] = t;
    std::vector<Assay> assays(library.compounds.size());
    parallelFor(assays.size(), [&](std::size_t i) {
      Assay& assay = assays[i];
      assay.compound = i;
      assay.transitions.assign(by_compound.begin() + static_cast<std::ptrdiff_t>(start[i]),
                               by_compound.begin() + static_cast<std::ptrdiff_t>(start[i + 1]));
      auto detecting = [&](std::size_t t) { return library.transitions[t].isDetectingTransition(); };
      // stable_partition keeps library order within both the detecting and the other transitions.
      auto end = std::stable_partition(assay.transitions.begin(), assay.transitions.end(), detecting);
      assay.detecting = static_cast<std::size_t>(end - assay.transitions.begin());
      if (!uis) assay.transitions.erase(end, assay.transitions.end());
      // An assay with no detecting transition is left empty, and assignWindows skips it.
      if (assay.detecting == 0) assay.transitions.clear();
    }, {0, 1024});
    return assays;
  }

  std::vector<std::vector<std::size_t>> assignWindows(const std::vector<Glimra::SwathMap>& maps,
                                                      const std::vector<std::size_t>& ms2_maps,
                                                      const std::vector<Assay>& assays, const std::vector<char>& wanted,
                                                      const Glimra::LightTargetedExperiment& library,
                                                      const IonMobilityCorrection& ion_mobility,
                                                      const ChromExtractParams& ms2, bool pasef)
  {
    std::vector<std::vector<std::size_t>> per_window(ms2_maps.size());
    GlimraHelper::PrecursorWindowQuery precursor;
    // A negative mobility window gives a reach of 0.
    precursor.im_reach = std::max(ms2.im_extraction_window, 0.0) / 2.0;
    precursor.by_mobility = pasef;
    for (std::size_t a = 0; a < assays.size(); ++a)
    {
      if (!wanted[a] || assays[a].transitions.empty()) continue;
      // The first transition is a detecting one, since those come first.
      precursor.mz = library.transitions[assays[a].transitions.front()].precursor_mz;
      // Compounds can be indexed by assay index because assay a was built for compound a.
      precursor.im = ion_mobility(library.compounds[a].drift_time);
      const std::size_t best = GlimraHelper::pasefWindowOf(maps, ms2_maps, precursor, ms2.min_upper_edge_dist);
      // An index past the MS2 maps means no window, and the assay is not extracted; visiting a in
      // increasing order keeps each list in library order.
      if (best < ms2_maps.size()) per_window[best].push_back(a);
    }
    return per_window;
  }

  void byExpectedRt(std::vector<std::vector<std::size_t>>& per_window, const std::vector<Assay>& assays,
                    const Glimra::LightTargetedExperiment& library, const TransformationDescription& trafo,
                    const ChromExtractParams& ms2)
  {
    // A negative RT window means every assay spans the run, so order is left as it is.
    if (ms2.rt_extraction_window < 0) return;
    std::vector<std::pair<double, std::size_t>> keyed;
    for (auto& window : per_window)
    {
      keyed.clear();
      for (const std::size_t a : window)
      {
        const double rt = trafo.apply(library.compounds[assays[a].compound].rt);
        // Assays with no predicted RT sort last; equal RTs fall back to comparing the assay index,
        // which keeps library order.
        keyed.emplace_back(std::isnan(rt) ? std::numeric_limits<double>::infinity() : rt, a);
      }
      std::sort(keyed.begin(), keyed.end());
      for (std::size_t i = 0; i < window.size(); ++i) window[i] = keyed[i].second;
    }
  }
} // namespace Zelvor::ExtractionAssays
