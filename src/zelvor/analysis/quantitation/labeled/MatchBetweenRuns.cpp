/*
 * Handles MS1-labelled multiplets of several runs around linking. Before linking,
 * placeAtFirstChannel moves each multiplet to the m/z of its first channel, and collectOwnPeptides
 * records which (sequence, charge) pairs each run identified itself. After linking, checkTransfers
 * resolves each handle and each identification's "map_index" to a run and a channel through the
 * column table of FeatureGroupingAlgorithmQT::outputColumns. From that it decides, for every
 * unidentified run on a linked feature, whether the run stays in the feature or is split off into
 * a feature of its own.
 */
#include <zelvor/analysis/quantitation/labeled/MatchBetweenRuns.h>

#include <zelvor/analysis/alignment/FeatureGroupingAlgorithmQT.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace Zelvor
{
  namespace
  {
    // This key is copied from a linked feature to the features split off from it, so they keep
    // their CV.
    const std::string FAIMS_CV = "FAIMS_CV";

    // Run and channel of every output column.
    std::map<std::uint64_t, std::pair<std::size_t, std::uint64_t>> runChannelOfColumns(const std::vector<ConsensusMap>& run_maps)
    {
      // Inverts the linker's per-run channel-to-column table. Example: if run 1 has channels 0 and
      // 1 in columns 2 and 3, then column 3 maps to (1, 1).
      std::map<std::uint64_t, std::pair<std::size_t, std::uint64_t>> of_column;
      const auto columns = FeatureGroupingAlgorithmQT::outputColumns(run_maps);
      for (std::size_t run = 0; run < columns.size(); ++run)
      {
        for (const auto& [channel, column] : columns[run]) of_column[column] = {run, channel};
      }
      return of_column;
    }

    using ChannelMZs = std::map<std::uint64_t, double>; // channel -> m/z

    // Whether every channel of `candidate` lies within the tolerance of the same channel of `identified`.
    bool sameChannels(const ChannelMZs& candidate, const ChannelMZs& identified, const MatchBetweenRuns::Tolerance& tolerance)
    {
      // Channels that only one side has are skipped, but at least one shared channel is needed.
      // The tolerance is taken at the identified m/z: 10 ppm at 500 gives 0.005.
      std::size_t shared = 0;
      for (const auto& [channel, mz] : candidate)
      {
        const auto it = identified.find(channel);
        if (it == identified.end()) continue;
        if (std::fabs(mz - it->second) > tolerance.at(it->second)) return false;
        ++shared;
      }
      return shared > 0;
    }

    // The handles of `run` as a feature of their own, at the first channel's m/z.
    ConsensusFeature splitOff(const ConsensusFeature& linked, const std::vector<FeatureHandle>& handles)
    {
      // handles is never empty here, because every refused run comes from the runs that own
      // handles on the feature.
      ConsensusFeature own;
      double rt = 0.0, intensity = 0.0;
      for (const auto& handle : handles)
      {
        own.insert(handle);
        rt += handle.getRT();
        intensity += handle.getIntensity();
      }
      // The retention time is the mean of the handles' retention times and the intensity is their
      // sum.
      own.setRT(rt / static_cast<double>(handles.size()));
      own.setMZ(handles.front().getMZ());
      own.setIntensity(intensity);
      own.setCharge(linked.getCharge());
      if (linked.metaValueExists(FAIMS_CV)) own.setMetaValue(FAIMS_CV, linked.getMetaValue(FAIMS_CV));
      // The split-off feature is new, so it gets a fresh unique ID.
      own.setUniqueId();
      return own;
    }
  } // namespace

  void MatchBetweenRuns::placeAtFirstChannel(ConsensusMap& run_map, const FirstChannelMZ& expected_first)
  {
    for (auto& multiplet : run_map)
    {
      const auto& handles = multiplet.getFeatures();
      // The handle with map index 0 is the first channel; using its m/z gives the multiplets of
      // one peptide the same position in every run, whichever channels were detected.
      const auto first = std::find_if(handles.begin(), handles.end(), [](const FeatureHandle& h) { return h.getMapIndex() == 0; });
      if (first != handles.end())
      {
        multiplet.setMZ(first->getMZ());
        continue;
      }
      // Without a callback, or when the callback gives nothing, the multiplet keeps its current
      // m/z.
      if (!expected_first) continue;
      if (const auto mz = expected_first(multiplet)) multiplet.setMZ(*mz);
    }
  }

  namespace
  {
    // The peptide of a feature's first identification: its sequence and charge; an empty sequence without one.
    std::pair<std::string, int> peptideOf(const ConsensusFeature& feature)
    {
      for (const auto& id : feature.getPeptideIdentifications())
      {
        // Only the top hit of the first identification that has hits counts; the empty pair
        // returned otherwise marks the feature as unidentified.
        if (!id.getHits().empty()) return {id.getHits().front().getSequence().toString(), id.getHits().front().getCharge()};
      }
      return {};
    }
  } // namespace

  void MatchBetweenRuns::collectOwnPeptides(const std::vector<ConsensusMap>& run_maps, OwnPeptides& own)
  {
    // own grows to the number of runs but never shrinks, and peptides are only added, so repeated
    // calls accumulate.
    if (own.size() < run_maps.size()) own.resize(run_maps.size());
    for (std::size_t run = 0; run < run_maps.size(); ++run)
    {
      for (const auto& feature : run_maps[run])
      {
        auto peptide = peptideOf(feature);
        if (!peptide.first.empty()) own[run].insert(std::move(peptide));
      }
    }
  }

  MatchBetweenRuns::Transfers MatchBetweenRuns::checkTransfers(ConsensusMap& linked, const std::vector<ConsensusMap>& run_maps, const Tolerance& tolerance,
                                                               const OwnPeptides& own)
  {
    const auto of_column = runChannelOfColumns(run_maps);
    Transfers transfers;
    std::vector<ConsensusFeature> split;
    for (auto& feature : linked)
    {
      // A run counts as identified here when one of the feature's identifications has a
      // "map_index" that is one of that run's columns; identifications without it, or with an
      // unknown column, are ignored.
      std::set<std::size_t> identified_runs;
      for (const auto& id : feature.getPeptideIdentifications())
      {
        if (!id.metaValueExists("map_index")) continue;
        const auto it = of_column.find(static_cast<std::uint64_t>(static_cast<long long>(id.getMetaValue("map_index"))));
        if (it != of_column.end()) identified_runs.insert(it->second.first);
      }
      // A feature with no identified run has nothing to hand on and stays as it is.
      if (identified_runs.empty()) continue;
      const auto peptide = peptideOf(feature);

      std::map<std::size_t, std::vector<FeatureHandle>> handles_of_run;
      std::map<std::size_t, ChannelMZs> mzs_of_run;
      // Handles are grouped by run, with each channel's m/z; handles of unknown columns are
      // skipped here and also stay in the feature.
      for (const auto& handle : feature.getFeatures())
      {
        const auto it = of_column.find(handle.getMapIndex());
        if (it == of_column.end()) continue;
        handles_of_run[it->second.first].push_back(handle);
        mzs_of_run[it->second.first][it->second.second] = handle.getMZ();
      }
      std::set<std::size_t> refused_runs;
      std::size_t own_runs = 0;
      for (const auto& run_mzs : mzs_of_run)
      {
        // Named apart: a lambda may not capture a structured binding in every compiler.
        const std::size_t run = run_mzs.first;
        const ChannelMZs& mzs = run_mzs.second;
        if (identified_runs.count(run) > 0) continue;
        // A run that identifies the same peptide at the same charge itself is split off and
        // counted as own.
        if (run < own.size() && own[run].count(peptide) > 0)
        {
          refused_runs.insert(run);
          ++own_runs;
          continue;
        }
        // The run fits when its channels match those of any one identified run. Example:
        // identified channel 0 at 500.000 with 10 ppm gives 0.005, so 500.004 fits and 500.006 is
        // refused.
        const bool fits = std::any_of(identified_runs.begin(), identified_runs.end(), [&](std::size_t identified) {
          const auto it = mzs_of_run.find(identified);
          return it != mzs_of_run.end() && sameChannels(mzs, it->second, tolerance);
        });
        // Transfers are counted per run, not per feature; the handles of a fitting run simply stay
        // in the identified feature.
        if (fits) ++transfers.transferred;
        else refused_runs.insert(run);
      }
      if (refused_runs.empty()) continue;

      // The handle set is rebuilt without the handles of refused runs; the feature's position and
      // intensity are not recomputed.
      ConsensusFeature::HandleSetType kept;
      for (const auto& handle : feature.getFeatures())
      {
        const auto it = of_column.find(handle.getMapIndex());
        if (it == of_column.end() || refused_runs.count(it->second.first) == 0) kept.insert(handle);
      }
      feature.setFeatures(kept);
      // Split-off features are collected aside and appended after the loop, because adding to
      // linked while iterating over it could invalidate the iteration.
      for (std::size_t run : refused_runs) split.push_back(splitOff(feature, handles_of_run[run]));
      transfers.own += own_runs;
      // refused counts only the tolerance failures, that is, all refused runs minus those refused
      // as own.
      transfers.refused += refused_runs.size() - own_runs;
    }
    for (auto& feature : split) linked.push_back(std::move(feature));
    if (!split.empty()) linked.updateRanges();
    return transfers;
  }
} // namespace Zelvor
