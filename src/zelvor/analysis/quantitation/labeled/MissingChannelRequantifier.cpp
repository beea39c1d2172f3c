/*
 * Measures the channels of a run's multiplets that the detection did not find, and after linking
 * turns the record of those channels into meta values on the linked features. For each multiplet,
 * requantify takes the retention-time span and the largest hull count of its detected features. It
 * then asks measurer_ about each missing channel, giving that window, the multiplet's CV, every
 * channel's m/z and the strongest detected channel as reference. The measured channel indices go
 * onto the multiplet's identifications. annotateRequantified reads them back from the linked map,
 * resolves each identification's run through "map_index" and the column headers, and removes the
 * temporary list.
 */
#include <zelvor/analysis/quantitation/labeled/MissingChannelRequantifier.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabelKeys.h>

#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <cmath>
#include <limits>

namespace Zelvor
{
  void MissingChannelRequantifier::requantify(ConsensusMap& run_map, const FeatureMap& features, const MSExperiment& spectra,
                                                       const MSExperiment& blacklist, bool owners, const GroupArbiterAlgorithm& resolver) const
  {
    // A handle whose unique ID is not in this index was not detected in this feature map.
    std::map<std::uint64_t, const Feature*> feature_of;
    for (const auto& feature : features) feature_of[feature.getUniqueId()] = &feature;

    std::size_t requantified = 0, absent = 0, reserved = 0, pattern = 0, correlation = 0, unowned_used = 0;
    for (auto& multiplet : run_map)
    {
      // The bounds start at +inf and -inf, so the first non-empty hull sets both ends.
      double rt_start = std::numeric_limits<double>::infinity(), rt_end = -std::numeric_limits<double>::infinity();
      std::size_t hulls = 0;
      const FeatureHandle* reference = nullptr;
      bool missing = false;
      for (const auto& handle : multiplet.getFeatures())
      {
        const auto it = feature_of.find(handle.getUniqueId());
        if (it == feature_of.end())
        {
          // A handle with no detected feature counts as missing only when its intensity is zero;
          // one with an intensity counts neither as missing nor as detected.
          missing = missing || handle.getIntensity() == 0.0;
          continue;
        }
        for (const auto& hull : it->second->getConvexHulls())
        {
          const auto box = hull.getBoundingBox();
          if (box.empty) continue;
          rt_start = std::min(rt_start, box.min_rt);
          rt_end = std::max(rt_end, box.max_rt);
        }
        // hulls is the largest hull count among the detected channels, not their sum.
        hulls = std::max(hulls, it->second->getConvexHulls().size());
        // The reference is the strongest detected handle; on a tie the earlier handle stays.
        if (reference == nullptr || handle.getIntensity() > reference->getIntensity()) reference = &handle;
      }
      // A multiplet is skipped when nothing is missing or when no detected feature has hulls.
      if (!missing || hulls == 0 || reference == nullptr) continue;

      const CVKey cv = cvOf(multiplet);
      std::vector<double> channel_mzs;
      // Every channel's m/z, detected or not, is passed on, so each measurement knows where the
      // other channels lie.
      for (const auto& handle : multiplet.getFeatures()) channel_mzs.push_back(handle.getMZ());
      std::vector<double> allowances;
      // The allowances come from the top hit of the first identification that has hits; without
      // one the list stays empty.
      for (const auto& id : multiplet.getPeptideIdentifications())
      {
        if (id.getHits().empty()) continue;
        allowances = measurer_.lowerIsotopeAllowances(resolver, id.getHits().front());
        break;
      }
      // Without owners every reserved peak is forbidden; with them only peaks of a reported feature are.
      const ForbiddenPeakTest forbidden = [owners, &unowned_used](const MSSpectrum& spectrum, std::size_t index) {
        if (!owners) return true;
        if (GroupArbiterAlgorithm::blacklistOwner(spectrum, index) != 0) return true;
        // unowned_used is captured by reference, so the log after the loop sees every reserved
        // peak allowed in any multiplet.
        ++unowned_used;
        return false;
      };

      std::vector<int> channel_ids;
      ConsensusFeature::HandleSetType handles;
      // The handle is taken by value so it can be changed before it goes into the new set.
      for (FeatureHandle handle : multiplet.getFeatures())
      {
        const bool is_missing = feature_of.count(handle.getUniqueId()) == 0 && handle.getIntensity() == 0.0;
        if (is_missing)
        {
          // The allowance is looked up by map index; channels past the end of the list use 0.3.
          // Example: with two allowances, map index 2 gets 0.3.
          const double allowance = handle.getMapIndex() < allowances.size() ? allowances[handle.getMapIndex()] : 0.3;
          const ChannelMeasurement m =
            measurer_.measureChannel(spectra, blacklist, forbidden, cv, rt_start, rt_end, handle.getMZ(), handle.getCharge(), channel_mzs, hulls,
                            reference->getMZ(), reference->getIntensity(), allowance, true);
          // Only a positive value or NaN is written, NaN marking a channel that cannot be
          // quantified; any other result leaves the handle's zero.
          if (m.value > 0 || std::isnan(m.value)) handle.setIntensity(static_cast<float>(m.value));
          if (m.value > 0)
          {
            channel_ids.push_back(static_cast<int>(handle.getMapIndex()));
            ++requantified;
          }
          // NaN without a pattern or correlation failure counts as reserved, and exactly zero
          // counts as absent.
          if (std::isnan(m.value) && !m.pattern_failed && !m.correlation_failed) ++reserved;
          if (m.pattern_failed) ++pattern;
          if (m.correlation_failed) ++correlation;
          if (m.value == 0.0) ++absent;
        }
        // Every handle, changed or not, goes into the new set, which replaces the old one.
        handles.insert(handle);
      }
      multiplet.setFeatures(handles);
      if (!channel_ids.empty())
      {
        // The channel IDs are 0-based map indices, and every identification of the multiplet gets
        // the same list.
        for (auto& id : multiplet.getPeptideIdentifications()) id.setMetaValue(MS1LabelKeys::REQUANTIFIED_CHANNEL_IDS, channel_ids);
      }
    }

    auto& log = getThreadLocalLogInfo();
    // The summary is logged only when at least one missing channel was measured.
    if (requantified + absent + reserved + pattern + correlation != 0)
    {
      log << "Re-quantified " << requantified << " channel(s) the detection did not find; " << absent
          << " show no signal at their expected position and are reported as absent, " << reserved
          << " lie on reserved peaks they may not use (e.g. isotopes of the multiplet's other channels) and are not quantifiable." << std::endl;
    }
    if (pattern != 0)
    {
      log << pattern
          << " re-quantified channel(s) are not quantifiable: their peaks do not show the channel's isotope pattern (both "
             "of its first two isotopes, and no peak one isotope lower that exceeds 30 % of its monoisotopic peak, plus the "
             "expected lower isotopologue of deuterium labels) in at least "
          << 2 << " spectra paired with the reference." << std::endl;
    }
    if (correlation != 0)
    {
      log << correlation << " re-quantified channel(s) weaker than " << measurer_.settings().requantify_correlation_ratio
          << " times the reference are not quantifiable: their elution profile correlates with the reference's by less than "
          << measurer_.settings().requantify_min_correlation << " ('-requantify_min_correlation')." << std::endl;
    }
    if (unowned_used != 0)
    {
      log << "The re-quantification used " << unowned_used << " reserved peak(s) of no reported feature (patterns the detection dropped)." << std::endl;
    }
  }

  void MissingChannelRequantifier::annotateRequantified(ConsensusMap& linked)
  {
    // The column headers map a column, that is a "map_index", to the file of its run.
    const auto& headers = linked.getColumnHeaders();
    for (auto& feature : linked)
    {
      std::set<std::pair<std::string, int>> channels;
      for (auto& id : feature.getPeptideIdentifications())
      {
        if (!id.metaValueExists(MS1LabelKeys::REQUANTIFIED_CHANNEL_IDS)) continue;
        const std::vector<int> ids = id.getMetaValue(MS1LabelKeys::REQUANTIFIED_CHANNEL_IDS).toIntVector();
        // The temporary list is removed from each identification that has it, even when its run
        // cannot be resolved.
        id.removeMetaValue(MS1LabelKeys::REQUANTIFIED_CHANNEL_IDS);
        // Identifications without "map_index", or with an unknown column, add nothing.
        if (!id.metaValueExists("map_index")) continue;
        const auto header = headers.find(static_cast<std::uint64_t>(id.getMetaValue("map_index")));
        if (header == headers.end()) continue;
        // Labels are 1-based, so channel 0 becomes label 1. The set drops duplicates and sorts by
        // file name, then label, which keeps runs and labels parallel: runs [a, a, b] with labels
        // [1, 3, 2].
        for (int channel : ids) channels.emplace(File::basename(header->second.filename), channel + 1);
      }
      if (channels.empty()) continue;
      std::vector<std::string> runs;
      std::vector<int> labels;
      for (const auto& [run, label] : channels)
      {
        runs.push_back(run);
        labels.push_back(label);
      }
      feature.setMetaValue(MS1LabelKeys::REQUANTIFIED_RUNS, runs);
      feature.setMetaValue(MS1LabelKeys::REQUANTIFIED_LABELS, labels);
    }
    // Unassigned identifications never set feature values, but they are cleared of the temporary
    // list too.
    for (auto& id : linked.getUnassignedPeptideIdentifications()) id.removeMetaValue(MS1LabelKeys::REQUANTIFIED_CHANNEL_IDS);
  }
} // namespace Zelvor
