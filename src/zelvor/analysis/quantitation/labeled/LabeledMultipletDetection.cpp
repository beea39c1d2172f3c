/*
 * Detects labelled multiplets in one run, one detection per FAIMS compensation voltage, and
 * concatenates the results into one DetectedMultiplets. Each group gets its own
 * PatternFeatureDetectAlgorithm with the same parameters. Its multiplets, channel features,
 * blacklist spectra and, on request, centroided spectra are moved into the shared result and
 * tagged with their CV. The merged containers are then given unique ids and re-sorted.
 */
#include <zelvor/analysis/quantitation/labeled/LabeledMultipletDetection.h>

#include <zelvor/analysis/featurefinding/PatternFeatureDetectAlgorithm.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabelKeys.h>
#include <zelvor/base/Param.h>
#include <zelvor/kernel/IMDataConverter.h>

#include <cmath>

namespace Zelvor
{
  DetectedMultiplets LabeledMultipletDetection::detect(const Param& parameters, MSExperiment&& ms1_spectra, bool keep_centroided, int log_type)
  {
    DetectedMultiplets result;
    auto groups = IMDataConverter::splitByFAIMSCV(std::move(ms1_spectra));
    // A single group whose CV is NaN is the no-FAIMS case; then nothing is tagged and cv_count
    // stays 0. Two or more groups, or one group with a real CV, count as FAIMS data.
    const bool faims = groups.size() >= 2 || !std::isnan(groups.front().first);
    result.cv_count = faims ? groups.size() : 0;
    bool first = true;
    for (auto& [cv, group] : groups)
    {
      PatternFeatureDetectAlgorithm detection;
      detection.setParameters(parameters);
      detection.setLogType(static_cast<ProgressLogger::LogType>(log_type));
      detection.run(group, true);
      if (first)
      {
        // Column headers and experiment type come from the first group's detection only; later
        // groups add only their contents.
        result.multiplets.setColumnHeaders(detection.getConsensusMap().getColumnHeaders());
        result.multiplets.setExperimentType(detection.getConsensusMap().getExperimentType());
        first = false;
      }
      // The init-capture copies the structured binding, which a lambda cannot capture directly
      // before C++20.
      const auto tag = [faims, cv = cv](MetaInfoInterface& object) {
        if (faims) object.setMetaValue(MS1LabelKeys::FAIMS_CV, cv);
      };
      for (auto& multiplet : detection.getConsensusMap())
      {
        tag(multiplet);
        result.multiplets.push_back(std::move(multiplet));
      }
      for (auto& feature : detection.getFeatureMap())
      {
        tag(feature);
        result.features.push_back(std::move(feature));
      }
      for (auto& spectrum : detection.getBlacklist().getSpectra())
      {
        tag(spectrum);
        result.blacklist.addSpectrum(std::move(spectrum));
      }
      // Without keep_centroided the centroided experiment stays empty, but it is still sorted and
      // ranged below.
      if (!keep_centroided) continue;
      for (auto& spectrum : detection.getCentroidedExperiment().getSpectra())
      {
        tag(spectrum);
        result.centroided.addSpectrum(std::move(spectrum));
      }
    }
    // The groups were appended one CV after another, so ids are made unique and multiplets and
    // spectra are re-sorted over the whole run.
    result.multiplets.ensureUniqueId();
    result.multiplets.sortByPosition();
    result.blacklist.sortSpectra(true);
    result.blacklist.updateRanges();
    result.centroided.sortSpectra(true);
    result.centroided.updateRanges();
    return result;
  }
} // namespace Zelvor
