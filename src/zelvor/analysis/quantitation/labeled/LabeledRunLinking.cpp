// One consensus map per fraction: identification-based retention-time alignment of the
// runs and linking of their multiplets (targeted features apart) per compensation voltage.
#include <zelvor/analysis/quantitation/labeled/LabeledQuantWorkflow.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MatchBetweenRuns.h>

#include <zelvor/analysis/alignment/FeatureGroupingAlgorithmQT.h>
#include <zelvor/analysis/alignment/MapAlignmentAlgorithmIdentification.h>
#include <zelvor/analysis/alignment/MapAlignmentTransformer.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <algorithm>
#include <sstream>

namespace Zelvor
{
  namespace
  {
    // Meta-value key read from each consensus feature. Features whose value is "targeted" are
    // split off into their own maps; a missing key reads as an empty string, which keeps the
    // feature in the run map.
    const std::string QUANTIFICATION_METHOD = "quantification_method";
  }

  // With fewer than two runs nothing is aligned or linked: a single run is copied into
  // fraction_map, and no runs leave fraction_map as it was. Otherwise targeted features are split
  // off, all runs are aligned, and the same per-run transformation shifts both map sets. The two
  // sets are then linked separately, so targeted features never join a multiplet.
  LabeledQuantStatus LabeledQuantWorkflow::alignAndLink(std::vector<ConsensusMap>& run_maps, ConsensusMap& fraction_map) const
  {
    if (run_maps.size() < 2)
    {
      if (!run_maps.empty()) fraction_map = run_maps.front();
      return LabeledQuantStatus::OK;
    }
    std::vector<ConsensusMap> targeted_maps;
    bool has_targeted = false;
    if (options_.targeted_quantification)
    {
      // The split comes before alignment, so only the remaining multiplets and their
      // identifications drive the fit.
      targeted_maps = splitTargetedFeatures_(run_maps);
      has_targeted = std::any_of(targeted_maps.begin(), targeted_maps.end(), [](const ConsensusMap& map) { return !map.empty(); });
    }
    std::vector<TransformationDescription> transformations;
    const std::optional<double> aligned_window = alignRuns(run_maps, transformations);
    // Alignment failure without '-force' ends the fraction with INCOMPATIBLE_INPUT.
    if (!aligned_window) return LabeledQuantStatus::INCOMPATIBLE_INPUT;
    const double window = *aligned_window;
    // A transformation that cannot be applied leaves its map as it was; the run goes on.
    const auto apply = [](ConsensusMap& map, const TransformationDescription& transformation) {
      try
      {
        MapAlignmentTransformer::transformRetentionTimes(map, transformation, false);
      }
      catch (const Exception::IllegalArgument& e)
      {
        getThreadLocalLogWarn() << e.what() << std::endl;
      }
    };
    // Targeted map i takes transformation i of its run, which keeps both map sets on one time
    // scale.
    for (std::size_t i = 0; i < run_maps.size(); ++i)
    {
      apply(run_maps[i], transformations[i]);
      if (has_targeted) apply(targeted_maps[i], transformations[i]);
    }
    // The peptides each run identifies itself (the targeted features included) take no transfer in that run.
    MatchBetweenRuns::OwnPeptides own;
    MatchBetweenRuns::collectOwnPeptides(run_maps, own);
    if (has_targeted) MatchBetweenRuns::collectOwnPeptides(targeted_maps, own);
    // Linking runs after the retention times are shifted, with an RT tolerance derived from
    // window.
    linkRuns_(run_maps, window, fraction_map, "consensus multiplet(s)");
    // Transfers are checked only for the main multiplets and only when match between runs is on;
    // own was filled before linking.
    if (options_.match_between_runs) reportTransfers_(run_maps, own, fraction_map);
    if (has_targeted)
    {
      ConsensusMap targeted;
      // Linked with the same window but separately, then appended; appendMap adds the targeted
      // column sizes to the fraction map's headers.
      linkRuns_(targeted_maps, window, targeted, "consensus feature(s) of targeted quantification");
      MS1LabeledFAIMS::appendMap(fraction_map, targeted);
      fraction_map.updateRanges();
    }
    return LabeledQuantStatus::OK;
  }

  // The m/z tolerance is the linking's max_difference, read as ppm when the linking unit is "ppm"
  // and as an absolute value otherwise. The refused and own counts are added to the log line only
  // when they are non-zero.
  void LabeledQuantWorkflow::reportTransfers_(const std::vector<ConsensusMap>& run_maps, const MatchBetweenRuns::OwnPeptides& own,
                                              ConsensusMap& fraction_map) const
  {
    MatchBetweenRuns::Tolerance tolerance;
    tolerance.value = static_cast<double>(options_.parameters.getValue("linking:distance_MZ:max_difference"));
    tolerance.ppm = options_.parameters.getValue("linking:distance_MZ:unit").toString() == "ppm";
    const auto transfers = MatchBetweenRuns::checkTransfers(fraction_map, run_maps, tolerance, own);
    std::ostringstream line;
    line << "Match between runs: " << transfers.transferred
         << " unidentified multiplet(s) took the identification of the multiplets they were linked with in other runs";
    if (transfers.refused > 0)
    {
      line << "; " << transfers.refused << " linked multiplet(s) whose channels lie elsewhere than the identified ones' (another peptide) were kept apart";
    }
    if (transfers.own > 0)
    {
      line << "; " << transfers.own << " linked multiplet(s) of runs that identify the peptide themselves (quantified by their own feature) were kept apart";
    }
    getThreadLocalLogInfo() << line.str() << "." << std::endl;
  }

  // Moves the features marked "targeted" out of each run map into a parallel map with the same
  // column headers. Column sizes are recounted per handle: a column of size 50 with 5 targeted
  // handles ends as 45 in the run map and 5 in the targeted map, whose sizes start from 0.
  // Unassigned identifications are cleared from the targeted copy and stay with the run map.
  std::vector<ConsensusMap> LabeledQuantWorkflow::splitTargetedFeatures_(std::vector<ConsensusMap>& run_maps) const
  {
    std::vector<ConsensusMap> targeted_maps;
    targeted_maps.reserve(run_maps.size());
    for (auto& run_map : run_maps)
    {
      ConsensusMap targeted = run_map;
      targeted.clear(false);
      targeted.getUnassignedPeptideIdentifications().clear();
      for (auto& [index, header] : targeted.getColumnHeaders()) header.size = 0;
      ConsensusMap kept = run_map;
      kept.clear(false);
      for (auto& feature : run_map)
      {
        if (feature.getMetaValue(QUANTIFICATION_METHOD, DataValue(std::string())).toString() != "targeted")
        {
          kept.push_back(std::move(feature));
          continue;
        }
        for (const auto& handle : feature.getFeatures())
        {
          // A handle without column is a broken map: the look-up failure ends the run.
          ++targeted.getColumnHeaders().at(handle.getMapIndex()).size;
          --kept.getColumnHeaders().at(handle.getMapIndex()).size;
        }
        targeted.push_back(std::move(feature));
      }
      // Features were moved out of run_map, so it is replaced whole by kept.
      run_map = std::move(kept);
      run_map.updateRanges();
      targeted.updateRanges();
      targeted_maps.push_back(std::move(targeted));
    }
    return targeted_maps;
  }

  // Aligns the runs on their identifications with the parameters under "alignment:" and returns
  // the linking window in seconds. Transformations with more than 10 data points get a b-spline
  // fit, or identity after a forced failure. The window is the largest 100th-percentile residual
  // after alignment, clamped to [120, 600]: 45 s gives 120, 300 gives 300, 900 gives 600. On
  // failure, '-force' swaps in one identity transformation per run; without it the result is
  // empty.
  std::optional<double> LabeledQuantWorkflow::alignRuns(std::vector<ConsensusMap>& run_maps, std::vector<TransformationDescription>& transformations) const
  {
    const Param parameters = options_.parameters.copy("alignment:", true);
    debug_("Parameters passed to MapAlignmentAlgorithmIdentification", parameters, 3);
    std::string model_type = "b_spline";
    const Param model_parameters = TransformationDescription::getDefaultParameters(model_type);

    MapAlignmentAlgorithmIdentification aligner;
    aligner.setLogType(options_.log_type);
    aligner.setParameters(parameters);
    try
    {
      aligner.align(run_maps, transformations, -1);
    }
    catch (const Exception::MissingInformation& e)
    {
      if (!options_.force)
      {
        getThreadLocalLogFatal() << "Error: the retention times of the " << run_maps.size()
                                 << " runs of this fraction cannot be aligned: they share too few identified multiplets (" << e.what()
                                 << "). Check that the identifications belong to the runs, or use '-force' to link the runs without alignment."
                                 << std::endl;
        return std::nullopt;
      }
      getThreadLocalLogError() << "Error: alignment failed. Details:\n"
                               << e.what() << "\nProcessing will continue using 'identity' transformations." << std::endl;
      model_type = "identity";
      transformations.assign(run_maps.size(), TransformationDescription());
    }

    double max_difference = 0.0;
    for (auto& transformation : transformations)
    {
      const std::size_t points = transformation.getDataPoints().size();
      debug_("Using " + std::to_string(points) + " points in fit.", 1);
      if (points > 10) transformation.fitModel(model_type, model_parameters);
      transformation.printSummary(getThreadLocalLogDebug());
      const auto statistics = transformation.getStatistics();
      const auto it = statistics.percentiles_after.find(100);
      if (it != statistics.percentiles_after.end()) max_difference = std::max(max_difference, it->second);
    }
    getThreadLocalLogInfo() << "Max alignment difference (seconds): " << max_difference << std::endl;
    return std::min(std::max(max_difference, 120.0), 600.0);
  }

  // Links runs per compensation voltage with QT grouping. The RT tolerance is 2 × window + 2 ×
  // rt_typical, e.g. 120 and 30 give 300 seconds. Before grouping, each identification's map_index
  // is copied to old_map_index so the run-level index stays readable. The output and each of its
  // features get fresh unique ids, and identifications are sorted by map index.
  void LabeledQuantWorkflow::linkRuns_(std::vector<ConsensusMap>& maps, double window, ConsensusMap& out, const std::string& noun) const
  {
    Param parameters = options_.parameters.copy("linking:", true);
    const double rt_typical = static_cast<double>(options_.parameters.getValue("algorithm:rt_typical"));
    parameters.setValue("distance_RT:max_difference", 2.0 * window + 2.0 * rt_typical, "", {});
    debug_("Parameters passed to FeatureGroupingAlgorithmQT", parameters, 3);

    const auto keep_index = [](PeptideIdentificationList& ids) {
      for (auto& id : ids)
      {
        if (id.metaValueExists("map_index")) id.setMetaValue("old_map_index", id.getMetaValue("map_index"));
      }
    };
    for (auto& map : maps)
    {
      for (auto& feature : map) keep_index(feature.getPeptideIdentifications());
      keep_index(map.getUnassignedPeptideIdentifications());
      map.updateRanges();
    }

    FeatureGroupingAlgorithmQT grouping;
    grouping.setParameters(parameters);
    MS1LabeledFAIMS::groupByCV([&grouping](const std::vector<ConsensusMap>& list, ConsensusMap& result) { grouping.group(list, result); }, maps,
                               out);
    out.setUniqueId();
    for (auto& feature : out) feature.setUniqueId();
    out.sortPeptideIdentificationsByMapIndex();
    getThreadLocalLogInfo() << "Linked " << maps.size() << " run(s) into " << out.size() << " " << noun << "." << std::endl;
  }
} // namespace Zelvor
