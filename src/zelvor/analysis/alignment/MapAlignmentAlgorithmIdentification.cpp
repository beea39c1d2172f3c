/*
 * Builds, for each map, retention-time data points against a reference run or a median reference.
 * `bestKey_` turns an identification into the key of its best-scoring hit, or an empty key, under
 * the score-type and cutoff settings. `retentionTimesOf` gathers the times of each key from
 * features and, optionally, from unassigned identifications, and reduces them to medians. `align`
 * calls it once per map, chooses the reference times, and pairs each map's keys with them within
 * the shift limit. All settings are read from the members that `updateMembers_` copies out of
 * `param_`.
 */
#include <zelvor/analysis/alignment/MapAlignmentAlgorithmIdentification.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/Median.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zelvor
{
  namespace
  {
    // Valid strings of every flag parameter below; `updateMembers_` reads these flags through
    // `getFlag`.
    const std::vector<std::string> TRUE_FALSE = {"true", "false"};
  } // namespace

  MapAlignmentAlgorithmIdentification::MapAlignmentAlgorithmIdentification() : DefaultParamHandler("MapAlignmentAlgorithmIdentification")
  {
    // An empty value or the identification's own score type means the hit's main score; any other
    // name is read as a meta value of each hit in `bestKey_`.
    defaults_.setValue("score_type", "", "Score type used for ranking and filtering; empty: the main score.");
    defaults_.setValue("score_cutoff", "false", "Use only identifications that pass 'min_score'.");
    defaults_.setValidStrings("score_cutoff", TRUE_FALSE);
    defaults_.setValue("min_score", 0.05, "Score an identification must pass when 'score_cutoff' is set (by its score orientation).");
    // Read only when the median reference is built, and lowered to the number of maps there, so a
    // single map still gets a reference.
    defaults_.setValue("min_run_occur", 2, "Runs a peptide must be seen in to serve the alignment (median reference only).");
    defaults_.setMinInt("min_run_occur", 2);
    // Example: 0.5 with reference times from 100 to 1100 gives a limit of 0.5 * 1000 = 500; 30
    // gives a limit of 30 seconds.
    defaults_.setValue("max_rt_shift", 0.5,
                       "Largest plausible retention-time shift of a peptide: 0 no limit, up to 1 a fraction of the reference's RT range, above 1 "
                       "seconds. Pairs beyond it are not used.");
    defaults_.setMinFloat("max_rt_shift", 0.0);
    defaults_.setValue("use_unassigned_peptides", "true", "Use identifications that are not mapped to a feature as well.");
    defaults_.setValidStrings("use_unassigned_peptides", TRUE_FALSE);
    defaults_.setValue("use_feature_rt", "false",
                       "Use the retention time of the feature an identification is mapped to instead of its own (each feature counts once, "
                       "under the best hit of its identification closest in RT).");
    defaults_.setValidStrings("use_feature_rt", TRUE_FALSE);
    defaults_.setValue("use_adducts", "true", "Treat adducts of one molecule as different molecules.");
    defaults_.setValidStrings("use_adducts", TRUE_FALSE);
    defaults_.setValue("auto_reference", "true",
                       "Choose the run that shares the most peptides with the others as reference (else: the median RT over the runs).");
    defaults_.setValidStrings("auto_reference", TRUE_FALSE);
    defaults_.setValue("auto_reference_min_points", 3, "Peptides a run must share with the others to be chosen as automatic reference.");
    defaults_.setMinInt("auto_reference_min_points", 1);
    defaultsToParam_();
  }

  // Copies each parameter into its member so that `bestKey_`, `retentionTimesOf` and `align` read
  // members only.
  void MapAlignmentAlgorithmIdentification::updateMembers_()
  {
    score_type_ = param_.getValue("score_type").toString();
    score_cutoff_ = getFlag(param_, "score_cutoff");
    min_score_ = static_cast<double>(param_.getValue("min_score"));
    min_run_occur_ = static_cast<int>(param_.getValue("min_run_occur"));
    max_rt_shift_ = static_cast<double>(param_.getValue("max_rt_shift"));
    use_unassigned_ = getFlag(param_, "use_unassigned_peptides");
    use_feature_rt_ = getFlag(param_, "use_feature_rt");
    use_adducts_ = getFlag(param_, "use_adducts");
    auto_reference_ = getFlag(param_, "auto_reference");
    auto_reference_min_points_ = static_cast<int>(param_.getValue("auto_reference_min_points"));
  }

  std::string MapAlignmentAlgorithmIdentification::bestKey_(const PeptideIdentification& id) const
  {
    // The orientation always comes from the identification, even when another score type is read
    // from the hits' meta values.
    const bool higher_better = id.isHigherScoreBetter();
    const bool own_score = score_type_.empty() || score_type_ == id.getScoreType();
    const PeptideHit* best = nullptr;
    double best_score = 0.0;
    for (const auto& hit : id.getHits())
    {
      double score = hit.getScore();
      if (!own_score)
      {
        // Hits lacking the requested meta value are skipped, so an identification whose hits all
        // lack it yields an empty key.
        if (!hit.metaValueExists(score_type_)) continue;
        score = static_cast<double>(hit.getMetaValue(score_type_));
      }
      if (std::isnan(score)) continue;
      // The cutoff is inclusive. With higher-better scores and `min_score_` 0.05, a score of 0.05
      // passes and 0.04 is dropped; with lower-better scores, 0.06 is dropped.
      if (score_cutoff_ && (higher_better ? score < min_score_ : score > min_score_)) continue;
      // The comparison is strict, so among equal scores the earlier hit stays best.
      if (!best || (higher_better ? score > best_score : score < best_score))
      {
        best = &hit;
        best_score = score;
      }
    }
    // An empty key means no usable hit; every caller skips empty keys.
    if (!best) return {};
    std::string key = best->getSequence().toString();
    // With `use_adducts_`, the key becomes "sequence+adduct", so each adduct counts as its own
    // peptide; without it, all adduct forms share the sequence key.
    if (use_adducts_ && best->metaValueExists("adduct")) key += "+" + best->getMetaValue("adduct").toString();
    return key;
  }

  std::map<std::string, double> MapAlignmentAlgorithmIdentification::retentionTimesOf(const ConsensusMap& map) const
  {
    // Each key collects all of its times in this map; the times are reduced to one median per key
    // at the end.
    std::map<std::string, std::vector<double>> times;
    for (const auto& feature : map)
    {
      if (use_feature_rt_)
      {
        // One point per feature: the sequence of the identification closest to the feature in RT.
        std::string key;
        double closest = std::numeric_limits<double>::infinity();
        for (const auto& id : feature.getPeptideIdentifications())
        {
          const std::string candidate = bestKey_(id);
          if (candidate.empty()) continue;
          const double distance = std::fabs(id.getRT() - feature.getRT());
          // The first usable identification is always taken; a later one replaces it only when
          // strictly closer, so on equal distances the earlier one wins.
          if (key.empty() || distance < closest)
          {
            key = candidate;
            closest = distance;
          }
        }
        // A feature with a non-finite retention time contributes no point even when it has a key.
        if (!key.empty() && std::isfinite(feature.getRT())) times[key].push_back(feature.getRT());
        continue;
      }
      for (const auto& id : feature.getPeptideIdentifications())
      {
        const std::string key = bestKey_(id);
        if (!key.empty() && std::isfinite(id.getRT())) times[key].push_back(id.getRT());
      }
    }
    // Unassigned identifications always use their own time, `use_feature_rt_` or not.
    if (use_unassigned_)
    {
      for (const auto& id : map.getUnassignedPeptideIdentifications())
      {
        const std::string key = bestKey_(id);
        if (!key.empty() && std::isfinite(id.getRT())) times[key].push_back(id.getRT());
      }
    }
    std::map<std::string, double> medians;
    // The values are moved into `median` because `times` is not read again.
    for (auto& [key, values] : times) medians[key] = median(std::move(values));
    return medians;
  }

  void MapAlignmentAlgorithmIdentification::align(const std::vector<ConsensusMap>& maps, std::vector<TransformationDescription>& transformations,
                                                  int reference_index)
  {
    // Only indices past the end throw; every negative index falls through to the automatic or
    // median reference below.
    if (reference_index >= static_cast<int>(maps.size()))
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Reference index " + std::to_string(reference_index) + " names no map (" + std::to_string(maps.size()) +
                                         " given).");
    }
    // Three progress steps; each throw below first calls `endProgress` so the progress is closed.
    startProgress(0, 3, "aligning maps");

    // 1. Retention times per peptide and map.
    std::vector<std::map<std::string, double>> rts;
    rts.reserve(maps.size());
    for (std::size_t i = 0; i < maps.size(); ++i)
    {
      rts.push_back(retentionTimesOf(maps[i]));
      // One map without any usable time aborts the whole alignment.
      if (rts.back().empty())
      {
        endProgress();
        throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                            "No retention time of an identified peptide could be extracted from map " + std::to_string(i) +
                                              " (check the identifications and the score settings).");
      }
    }
    setProgress(1);

    // 2. Reference retention times.
    std::map<std::string, double> reference;
    int chosen = reference_index;
    // Automatic choice runs only when no index is given. If no map reaches
    // `auto_reference_min_points_`, `chosen` stays negative and the median reference is built.
    if (chosen < 0 && auto_reference_)
    {
      std::size_t best_shared = 0;
      for (std::size_t i = 0; i < maps.size(); ++i)
      {
        // Counts the keys of map i that appear in at least one other map, each key once. Example:
        // keys {A,B,C}, {A,B} and {C,D} give 3, 2 and 1, so with a minimum of 3, map 0 is chosen.
        std::size_t shared = 0;
        for (const auto& [key, rt] : rts[i])
        {
          for (std::size_t j = 0; j < maps.size(); ++j)
          {
            if (j != i && rts[j].count(key) > 0)
            {
              ++shared;
              break;
            }
          }
        }
        // The strict comparison keeps the lowest index on equal counts.
        if (shared > best_shared && shared >= static_cast<std::size_t>(auto_reference_min_points_))
        {
          best_shared = shared;
          chosen = static_cast<int>(i);
        }
      }
    }
    if (chosen >= 0)
    {
      reference = rts[static_cast<std::size_t>(chosen)];
    }
    else
    {
      std::map<std::string, std::vector<double>> all;
      for (const auto& map_rts : rts)
        for (const auto& [key, rt] : map_rts) all[key].push_back(rt);
      // Example: `min_run_occur_` 2 with one map gives `needed` 1, so that map's own medians
      // become the reference.
      const std::size_t needed = std::min<std::size_t>(static_cast<std::size_t>(min_run_occur_), maps.size());
      for (auto& [key, values] : all)
      {
        // The reference time is the median of the per-run medians of the key.
        if (values.size() >= needed) reference[key] = median(std::move(values));
      }
    }
    setProgress(2);

    // 3. Data points per map: shared peptides within the plausible shift.
    double limit = std::numeric_limits<double>::infinity();
    // The limit stays infinite when `max_rt_shift_` is 0 or no reference time exists.
    if (max_rt_shift_ > 0.0 && !reference.empty())
    {
      if (max_rt_shift_ <= 1.0)
      {
        // Compares by time, not by key, to get the earliest and latest reference times.
        const auto [low, high] = std::minmax_element(reference.begin(), reference.end(),
                                                     [](const auto& a, const auto& b) { return a.second < b.second; });
        limit = max_rt_shift_ * (high->second - low->second);
      }
      else
      {
        limit = max_rt_shift_;
      }
    }
    // Any earlier contents of `transformations` are replaced, one per map, in map order.
    transformations.assign(maps.size(), TransformationDescription());
    std::size_t total_points = 0;
    for (std::size_t i = 0; i < maps.size(); ++i)
    {
      TransformationDescription::DataPoints points;
      for (const auto& [key, rt] : rts[i])
      {
        const auto it = reference.find(key);
        if (it == reference.end()) continue;
        // The chosen reference map keeps all of its keys regardless of the limit, since its pairs
        // are its own times.
        if (static_cast<int>(i) != chosen && std::fabs(it->second - rt) > limit) continue;
        points.push_back({rt, it->second, key});
      }
      // The reference map's points are not counted, so a result that aligns only the reference to
      // itself still fails below.
      total_points += static_cast<int>(i) == chosen ? 0 : points.size();
      transformations[i].setDataPoints(points);
    }
    // A single map never throws here. With a median reference (`chosen` negative), every map's
    // points count.
    if (maps.size() >= 2 && total_points == 0)
    {
      endProgress();
      throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "The runs share no identified peptide that could serve the retention-time alignment.");
    }
    setProgress(3);
    endProgress();
  }
} // namespace Zelvor
