// The assays of a run's extraction: each compound's transitions, the window each assay is
// extracted in, and the order of a window's assays.
#pragma once

#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>
#include <zelvor/analysis/dia/extraction/IonMobilityCorrection.h>
#include <zelvor/analysis/dia/runs/SwathMap.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <cstddef>
#include <vector>

namespace Zelvor::ExtractionAssays
{
  struct Assay
  {
    std::size_t compound = 0;
    std::vector<std::size_t> transitions; // detecting ones first, then the identifying-only ones
    std::size_t detecting = 0;
  };

  // The assays of a run: the transitions of every compound, in library order, the detecting
  // ones first. Identifying-only transitions take no part in picking; they are scored per
  // peak group when identifying-transition scores are asked for, and left out otherwise.
  std::vector<Assay> buildAssays(const Glimra::LightTargetedExperiment& library, bool uis);

  // Every assay goes to the window GlimraHelper::pasefWindowOf picks for its precursor (for
  // diaPASEF by the mobility boxes its mobility extraction range meets). Per MS2 map, the
  // assays in library order.
  std::vector<std::vector<std::size_t>> assignWindows(const std::vector<Glimra::SwathMap>& maps,
                                                      const std::vector<std::size_t>& ms2_maps,
                                                      const std::vector<Assay>& assays, const std::vector<char>& wanted,
                                                      const Glimra::LightTargetedExperiment& library,
                                                      const IonMobilityCorrection& ion_mobility,
                                                      const ChromExtractParams& ms2, bool pasef);

  // Each window's assays by expected RT (ties in library order), so that a unit's consecutive
  // assays lie close in RT: its pass reads only the spectra of its stretch of the run, and each
  // spectrum read serves many of its targets, where units of library order would each read
  // every spectrum of the window (and of the MS1 map) for a few targets. The results go out in
  // library order all the same (inLibraryOrder). Nothing changes where every assay spans the
  // whole run.
  void byExpectedRt(std::vector<std::vector<std::size_t>>& per_window, const std::vector<Assay>& assays,
                    const Glimra::LightTargetedExperiment& library, const TransformationDescription& trafo,
                    const ChromExtractParams& ms2);
} // namespace Zelvor::ExtractionAssays
