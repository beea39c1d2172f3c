// Maps peptide identifications onto the features of a map by retention time and m/z.
//
// An identification matches a feature when its retention time lies within the feature's mass traces'
// retention-time range (or near the feature's centroid with 'feature:use_centroid_rt'), widened by
// 'rt_tolerance' on both sides, and one of its m/z values lies within a mass trace's m/z range (or near
// the centroid with 'feature:use_centroid_mz'), widened by 'mz_tolerance'. The m/z values are the
// measured precursor m/z ('mz_reference' "precursor") or the theoretical m/z of each hit at its charge
// ("peptide"). Unless 'ignore_charge' is set, the charge of the hit (any hit for "precursor") must be
// the feature's. Features without mass traces are matched at their centroid. Matched identifications are
// appended to every matching feature; the others become the map's unassigned identifications.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <vector>

namespace Zelvor
{
  class IDMapper : public DefaultParamHandler
  {
  public:
    IDMapper();

    // The identification runs are appended to the map's. `use_centroid_rt` / `use_centroid_mz` add to the
    // 'feature:' settings; `spectra` is not needed for feature maps (kept for callers that pass a run).
    void annotate(FeatureMap& map, const PeptideIdentificationList& identifications, const std::vector<ProteinIdentification>& protein_ids,
                  bool use_centroid_rt = false, bool use_centroid_mz = false, const MSExperiment& spectra = MSExperiment()) const;
  };
} // namespace Zelvor
