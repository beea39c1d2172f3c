/*
 * Applies a retention-time transformation to a run. For an experiment, each spectrum and
 * chromatogram peak is changed in place. For a consensus map, the work is done on a copy that
 * checks every transformed value is finite and replaces the map only after all values succeed.
 */
#include <zelvor/analysis/alignment/MapAlignmentTransformer.h>

#include <zelvor/base/Exception.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <cmath>
#include <string>

namespace Zelvor
{
  void MapAlignmentTransformer::transformRetentionTimes(MSExperiment& experiment,
                                                        const TransformationDescription& transformation,
                                                        bool store_original_rt)
  {
    for (auto& spectrum : experiment.getSpectra())
    {
      // The original time is written only when absent, so after several transformations it still
      // holds the time from before the first one.
      if (store_original_rt && !spectrum.metaValueExists("original_RT"))
      {
        spectrum.setMetaValue("original_RT", DataValue(spectrum.getRT()));
      }
      spectrum.setRT(transformation.apply(spectrum.getRT()));
    }
    for (auto& chromatogram : experiment.getChromatograms())
    {
      // Chromatogram peaks get no stored original time.
      for (auto& peak : chromatogram)
      {
        peak.setRT(transformation.apply(peak.getRT()));
      }
    }
  }

  void MapAlignmentTransformer::transformRetentionTimes(ConsensusMap& map, const TransformationDescription& transformation,
                                                        bool store_original_rt)
  {
    // Every transformed time in the consensus map goes through this check; the first non-finite
    // result throws before `map` is touched.
    const auto transformed = [&transformation](double rt) {
      const double value = transformation.apply(rt);
      if (!std::isfinite(value))
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "The retention-time transformation maps " + std::to_string(rt) + " to a value that is not finite.");
      }
      return value;
    };
    const auto keep_original = [store_original_rt](MetaInfoInterface& holder, double rt) {
      if (store_original_rt && !holder.metaValueExists("original_RT")) holder.setMetaValue("original_RT", DataValue(rt));
    };
    const auto transform_ids = [&](PeptideIdentificationList& ids) {
      for (auto& id : ids)
      {
        // Identifications without a finite time are left as they are, with no original time
        // stored.
        if (!std::isfinite(id.getRT())) continue;
        keep_original(id, id.getRT());
        id.setRT(transformed(id.getRT()));
      }
    };
    // Work on a copy so that a failure leaves the map as it was.
    ConsensusMap result = map;
    for (auto& feature : result)
    {
      keep_original(feature, feature.getRT());
      feature.setRT(transformed(feature.getRT()));
      // Handles are taken by value, shifted, and collected into a new set that replaces the
      // feature's old one.
      ConsensusFeature::HandleSetType handles;
      for (FeatureHandle handle : feature.getFeatures())
      {
        handle.setRT(transformed(handle.getRT()));
        handles.insert(handle);
      }
      feature.setFeatures(handles);
      transform_ids(feature.getPeptideIdentifications());
    }
    transform_ids(result.getUnassignedPeptideIdentifications());
    // Refreshes the map's stored ranges so they match the shifted times.
    result.updateRanges();
    // The result is committed only here, after every value has been transformed.
    map = std::move(result);
  }
} // namespace Zelvor
