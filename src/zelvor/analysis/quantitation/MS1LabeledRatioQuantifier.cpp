/*
 * Computes channel ratios for MS1-labelled data at three levels. quantifyRatios first turns every
 * consensus feature into evidence ratios: for each run, each channel is divided by the reference
 * channel. It then takes, per peptide, fraction group and channel, the median of those evidences.
 * From the peptide medians it derives one normalisation factor per fraction group and channel.
 * Finally it reports, per indistinguishable protein group, the median ratio of the group's unique
 * peptides. Ratios from targeted runs fill in only where ordinary ones are missing (peptides) or
 * too few (groups), and ratios resting on re-quantified channels are counted. Results go to
 * feature meta values, protein group data arrays, and the members peptide_ratios_ and
 * protein_group_ratios_, which each call clears first.
 */
#include <zelvor/analysis/quantitation/MS1LabeledRatioQuantifier.h>

#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/Median.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/ExperimentalDesign.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace Zelvor
{
  namespace
  {
    // Input meta values read from each feature: the runs quantified by targeting, and parallel
    // lists of re-quantified runs and labels.
    const std::string TARGETED_RUNS = "MS1Label:targeted_runs";
    const std::string REQUANTIFIED_RUNS = "MS1Label:requantified_runs";
    const std::string REQUANTIFIED_LABELS = "MS1Label:requantified_labels";

    // Names of the data arrays written to protein groups; ratioArrayNames lists all of them so
    // that earlier arrays can be removed before new ones are written.
    const std::string ARRAY_FRACTION_GROUP = "fraction_group_level_ratio_fraction_group";
    const std::string ARRAY_LABEL = "fraction_group_level_ratio_label";
    const std::string ARRAY_COUNT = "fraction_group_level_ratio_count";
    const std::string ARRAY_TARGETED = "fraction_group_level_ratio_targeted_count";
    const std::string ARRAY_REQUANTIFIED = "fraction_group_level_ratio_requantified_count";
    const std::string ARRAY_RATIO = "fraction_group_level_ratio";
    const std::string ARRAY_NORMALIZED = "fraction_group_level_ratio_normalized";

    // Ratios of one key, split by origin; the counters count ratios resting on re-quantified channels.
    struct RatioLists
    {
      std::vector<double> ordinary;
      std::vector<double> targeted;
      std::uint64_t ordinary_requantified = 0;
      std::uint64_t targeted_requantified = 0;
    };

    // One channel's ratio to the reference in one run; requantified is set when either that
    // channel or the reference was re-quantified in the run.
    struct Evidence
    {
      std::string run;
      int channel = 0;
      double ratio = 0.0;
      bool requantified = false;
    };

    // Only the first identification's first hit is used; a feature without one feeds no peptide
    // ratio.
    const PeptideHit* firstHitOf(const ConsensusFeature& feature)
    {
      const auto& ids = feature.getPeptideIdentifications();
      if (ids.empty() || ids.front().getHits().empty()) return nullptr;
      return &ids.front().getHits().front();
    }

    // Builds an int or float array from the values' range and names it.
    template <typename Array, typename Values>
    Array makeArray(const std::string& name, const Values& values)
    {
      Array array(values.begin(), values.end());
      array.setName(name);
      return array;
    }

    // The ratios of a feature's channels to the reference channel, per run; lacks_reference when a run has
    // no positive reference value.
    std::vector<Evidence> evidenceRatios(const ConsensusFeature& feature, const std::map<std::uint64_t, std::pair<std::string, int>>& column_of, int reference,
                                         const std::set<std::pair<std::string, int>>& requantified, bool& lacks_reference)
    {
      // Per run and label, the summed intensity of the feature's handles; handles whose column is
      // not in column_of are skipped.
      std::map<std::string, std::map<int, double>> totals;
      for (const auto& handle : feature.getFeatures())
      {
        const auto column = column_of.find(handle.getMapIndex());
        if (column == column_of.end()) continue;
        // Each intensity is rounded through float before it is added.
        totals[column->second.first][column->second.second] += static_cast<double>(static_cast<float>(handle.getIntensity()));
      }
      std::vector<Evidence> evidences;
      for (const auto& [run, channels] : totals)
      {
        const auto ref = channels.find(reference);
        // !(x > 0.0) also rejects NaN, so a NaN reference counts as missing.
        if (ref == channels.end() || !(ref->second > 0.0) || !std::isfinite(ref->second))
        {
          lacks_reference = true;
          continue;
        }
        std::vector<Evidence> ratios;
        const bool reference_requantified = requantified.count({run, reference}) > 0;
        for (const auto& [channel, total] : channels)
        {
          if (channel == reference || !(total > 0.0) || !std::isfinite(total)) continue;
          ratios.push_back({run, channel, total / ref->second, reference_requantified || requantified.count({run, channel}) > 0});
        }
        // A run whose only positive channel is the reference gives no evidence, not even the
        // reference's own 1.0.
        if (ratios.empty()) continue;
        // The reference is added with ratio 1.0 so the reference channel also gets peptide and
        // group ratios. For example, reference 1000 and channel 2 at 500 give the evidences
        // (reference, 1.0) and (2, 0.5).
        evidences.push_back({run, reference, 1.0, reference_requantified});
        evidences.insert(evidences.end(), ratios.begin(), ratios.end());
      }
      return evidences;
    }

    // Three parallel lists with one entry per evidence, the reference entries included.
    void annotateEvidences(ConsensusFeature& feature, const std::vector<Evidence>& evidences)
    {
      std::vector<std::string> evidence_runs;
      std::vector<int> evidence_channels;
      std::vector<double> evidence_ratios;
      for (const auto& evidence : evidences)
      {
        evidence_runs.push_back(evidence.run);
        evidence_channels.push_back(evidence.channel);
        evidence_ratios.push_back(evidence.ratio);
      }
      feature.setMetaValue("MS1Label:evidence_ratio_run", evidence_runs);
      feature.setMetaValue("MS1Label:evidence_ratio_channel", evidence_channels);
      feature.setMetaValue("MS1Label:evidence_ratio", evidence_ratios);
    }

    // Per (fraction group, channel) the median of the peptide ratios (those not targeted where there are any); 1 without normalisation.
    MS1LabeledRatioQuantifier::NormalizationFactors normalizationFactors(const std::map<std::pair<int, int>, std::vector<double>>& ordinary_medians,
                                                                         std::map<std::pair<int, int>, std::vector<double>> targeted_medians, bool normalize)
    {
      // The keys are the union of both maps, so a key with only targeted peptides still gets a
      // factor.
      MS1LabeledRatioQuantifier::NormalizationFactors factors;
      std::set<std::pair<int, int>> keys;
      for (const auto& [key, values] : ordinary_medians) keys.insert(key);
      for (const auto& [key, values] : targeted_medians) keys.insert(key);
      for (const auto& key : keys)
      {
        const auto ordinary = ordinary_medians.find(key);
        // Ordinary medians win; targeted ones are used only for keys without any ordinary peptide
        // median. targeted_medians is taken by value because operator[] needs a non-const map.
        std::vector<double> values = ordinary != ordinary_medians.end() ? ordinary->second : targeted_medians[key];
        const double factor = MS1LabeledRatioQuantifier::median(values);
        // A non-finite or non-positive median falls back to 1, as does every key when
        // normalisation is off. For example, peptide medians 0.5, 0.8 and 2.0 give the factor 0.8.
        factors[key] = normalize && std::isfinite(factor) && factor > 0.0 ? factor : 1.0;
      }
      return factors;
    }

    // The peptide ratios of every feature's peptide as meta values.
    void annotatePeptideRatios(ConsensusMap& map, const std::map<AASequence, std::vector<ChannelRatio>>& peptide_ratios, bool normalize, bool has_targeted,
                               bool has_requantified)
    {
      // Features that share a peptide get the same lists, with counts narrowed to int. The
      // optional lists follow flags set for the whole map, so all features carry the same set of
      // keys.
      for (auto& feature : map)
      {
        const PeptideHit* hit = firstHitOf(feature);
        if (!hit) continue;
        const auto entry = peptide_ratios.find(hit->getSequence());
        if (entry == peptide_ratios.end()) continue;
        std::vector<int> groups, channels, counts, targeted_counts, requantified_counts;
        std::vector<double> ratios, normalized;
        for (const auto& ratio : entry->second)
        {
          groups.push_back(ratio.fraction_group);
          channels.push_back(ratio.channel);
          ratios.push_back(ratio.ratio);
          normalized.push_back(ratio.normalized_ratio);
          counts.push_back(static_cast<int>(ratio.count));
          targeted_counts.push_back(static_cast<int>(ratio.targeted_count));
          requantified_counts.push_back(static_cast<int>(ratio.requantified_count));
        }
        feature.setMetaValue("MS1Label:peptide_ratio_fraction_group", groups);
        feature.setMetaValue("MS1Label:peptide_ratio_channel", channels);
        feature.setMetaValue("MS1Label:peptide_ratio", ratios);
        if (normalize) feature.setMetaValue("MS1Label:peptide_ratio_normalized", normalized);
        feature.setMetaValue("MS1Label:peptide_ratio_count", counts);
        if (has_targeted) feature.setMetaValue("MS1Label:peptide_ratio_targeted_count", targeted_counts);
        if (has_requantified) feature.setMetaValue("MS1Label:peptide_ratio_requantified_count", requantified_counts);
      }
    }

    // The group's ratios as its data arrays.
    void setRatioArrays(ProteinIdentification::ProteinGroup& group, const std::vector<ChannelRatio>& ratios, bool normalize, bool has_targeted,
                        bool has_requantified)
    {
    // Parallel arrays with one element per ChannelRatio; ratios are narrowed to float and counts
    // to int. The optional arrays follow the same map-wide flags as the peptide meta values.
    std::vector<int> fraction_groups, labels, counts, targeted_counts, requantified_counts;
    std::vector<float> values, normalized;
    for (const auto& ratio : ratios)
    {
      fraction_groups.push_back(ratio.fraction_group);
      labels.push_back(ratio.channel);
      counts.push_back(static_cast<int>(ratio.count));
      targeted_counts.push_back(static_cast<int>(ratio.targeted_count));
      requantified_counts.push_back(static_cast<int>(ratio.requantified_count));
      values.push_back(static_cast<float>(ratio.ratio));
      normalized.push_back(static_cast<float>(ratio.normalized_ratio));
    }
    using IntArray = DataArrays::IntegerDataArray;
    using FloatArray = DataArrays::FloatDataArray;
    group.integer_data_arrays.push_back(makeArray<IntArray>(ARRAY_FRACTION_GROUP, fraction_groups));
    group.integer_data_arrays.push_back(makeArray<IntArray>(ARRAY_LABEL, labels));
    group.integer_data_arrays.push_back(makeArray<IntArray>(ARRAY_COUNT, counts));
    if (has_targeted) group.integer_data_arrays.push_back(makeArray<IntArray>(ARRAY_TARGETED, targeted_counts));
    if (has_requantified) group.integer_data_arrays.push_back(makeArray<IntArray>(ARRAY_REQUANTIFIED, requantified_counts));
    group.float_data_arrays.push_back(makeArray<FloatArray>(ARRAY_RATIO, values));
    if (normalize) group.float_data_arrays.push_back(makeArray<FloatArray>(ARRAY_NORMALIZED, normalized));
    }

    // The ratios of a group, fraction group and channel: the peptide ratios not targeted, and the targeted
    // ones too where those are fewer than the minimum.
    struct RatioSet
    {
      std::vector<double> ratios;
      std::uint64_t targeted = 0;
      std::uint64_t requantified = 0;
    };

    // Per group index the ratio sets of its unique peptides.
    std::map<std::size_t, std::map<std::pair<int, int>, RatioSet>> ratioSetsOfGroups(
      const std::map<AASequence, std::vector<ChannelRatio>>& peptide_ratios, const MS1LabeledRatioQuantifier::PeptideProteins& peptide_proteins,
      const std::map<std::string, std::size_t>& group_of, const std::vector<ProteinIdentification::ProteinGroup>& groups, std::size_t min_ratio_count)
    {
      // Collected per (group index, fraction group, channel).
      std::map<std::tuple<std::size_t, int, int>, RatioLists> group_collection;
      for (const auto& [sequence, ratios] : peptide_ratios)
      {
        const auto proteins = peptide_proteins.find(sequence);
        if (proteins == peptide_proteins.end() || proteins->second.empty()) continue;
        // The group is the one holding the peptide's first accession in set order.
        const auto group = group_of.find(*proteins->second.begin());
        if (group == group_of.end()) continue;
        const auto& members = groups[group->second].accessions;
        const bool unique = std::all_of(proteins->second.begin(), proteins->second.end(),
                                        [&members](const std::string& a) { return std::find(members.begin(), members.end(), a) != members.end(); });
        // A peptide is used only if all its accessions are members of that group; peptides shared
        // with other groups are skipped.
        if (!unique) continue;
        for (const auto& ratio : ratios)
        {
          RatioLists& lists = group_collection[{group->second, ratio.fraction_group, ratio.channel}];
          // targeted_count is above 0 only for peptide ratios built from targeted evidences alone.
          const bool targeted = ratio.targeted_count > 0;
          (targeted ? lists.targeted : lists.ordinary).push_back(ratio.ratio);
          // Counts peptide ratios whose every evidence came from re-quantified channels.
          if (ratio.count > 0 && ratio.count == ratio.requantified_count) ++(targeted ? lists.targeted_requantified : lists.ordinary_requantified);
        }
      }
      std::map<std::size_t, std::map<std::pair<int, int>, RatioSet>> sets_of_group;
      for (auto& [key, lists] : group_collection)
      {
        const auto& [group, fraction_group, channel] = key;
        RatioSet set{lists.ordinary, 0, lists.ordinary_requantified};
        // Targeted peptide ratios join only when ordinary ones are fewer than min_ratio_count.
        // With a minimum of 2, one ordinary and two targeted ratios give three ratios with
        // targeted = 2, while three ordinary ratios leave the targeted ones out.
        if (set.ratios.size() < min_ratio_count)
        {
          set.ratios.insert(set.ratios.end(), lists.targeted.begin(), lists.targeted.end());
          set.targeted = lists.targeted.size();
          set.requantified += lists.targeted_requantified;
        }
        sets_of_group[group][{fraction_group, channel}] = std::move(set);
      }
      return sets_of_group;
    }

    struct RatioCounts
    {
      std::size_t with_ratio, peptides, groups, without_reference, targeted_peptide_ratios, targeted_group_ratios, requantified_peptide_ratios,
        requantified_group_ratios;
    };

    void logSummary(const RatioCounts& c)
    {
      // The targeted and re-quantified sentences are written only when one of their counts is
      // non-zero.
      auto& info = getThreadLocalLogInfo();
      info << "Channel ratios: " << c.with_ratio << " multiplet(s) with a ratio, " << c.peptides << " peptide(s) and "
           << c.groups << " protein group(s) quantified by ratio";
      if (c.without_reference > 0) info << "; " << c.without_reference << " multiplet(s) have no positive reference channel and no ratio";
      info << "." << std::endl;
      if (c.targeted_peptide_ratios > 0 || c.targeted_group_ratios > 0)
      {
        info << "Channel ratios from targeted quantification: " << c.targeted_peptide_ratios << " peptide ratio(s) of peptides measured "
             << "only that way in their fraction group; " << c.targeted_group_ratios << " protein group ratio(s) that have too few "
             << "other peptide ratios include them." << std::endl;
      }
      if (c.requantified_peptide_ratios > 0 || c.requantified_group_ratios > 0)
      {
        info << "Channel ratios from re-quantified channels: " << c.requantified_peptide_ratios << " peptide ratio(s) rest on re-quantified "
             << "channels only; " << c.requantified_group_ratios << " protein group ratio(s) include such peptide ratios." << std::endl;
      }
    }

    // Per column its run (file name) and label.
    std::map<std::uint64_t, std::pair<std::string, int>> runAndLabelOfColumns(const ConsensusMap& map)
    {
      std::map<std::uint64_t, std::pair<std::string, int>> column_of;
      for (const auto& [index, header] : map.getColumnHeaders())
      {
        // Runs are keyed by file base name, the same key fractionGroupOfRuns uses, so the two maps
        // can be matched.
        column_of[index] = {File::basename(header.filename), static_cast<int>(header.getLabelAsUInt(map.getExperimentType()))};
      }
      return column_of;
    }

    std::map<std::string, int> fractionGroupOfRuns(const ExperimentalDesign& design)
    {
      std::map<std::string, int> fraction_group_of;
      // A later design row for the same base name overwrites an earlier one.
      for (const auto& row : design.getMSFileSection()) fraction_group_of[File::basename(row.path)] = static_cast<int>(row.fraction_group);
      return fraction_group_of;
    }

  } // namespace

  MS1LabeledRatioQuantifier::MS1LabeledRatioQuantifier() : DefaultParamHandler("MS1LabeledRatioQuantifier")
  {
    defaults_.setValue("reference_channel", 1,
                       "Channel the ratios are formed against, as the 'Label' of the experimental design (1 = the light channel of '-labels').",
                       {});
    // At least 1, since labels of the experimental design start at 1.
    defaults_.setMinInt("reference_channel", 1);
    defaults_.setValue("min_ratio_count", 2,
                       std::string("Minimum number of peptide ratios a protein group needs before a ratio is reported for it") +
                         ". Groups below it are reported without a ratio, not with a less certain one.",
                       {});
    // At least 1, so a protein group with no peptide ratio can never qualify.
    defaults_.setMinInt("min_ratio_count", 1);
    defaults_.setValue("normalize", "true",
                       "Additionally report every ratio divided by the median peptide ratio of its (fraction group, channel), i.e. assuming that "
                       "most peptides do not change. The unnormalized ratios are reported either way.",
                       {});
    defaults_.setValidStrings("normalize", {"true", "false"});
    defaultsToParam_();
  }

  MS1LabeledRatioQuantifier::~MS1LabeledRatioQuantifier() = default;

  // Includes the optional arrays, so removal catches arrays written under any combination of
  // flags.
  const std::vector<std::string>& MS1LabeledRatioQuantifier::ratioArrayNames()
  {
    static const std::vector<std::string> names = {ARRAY_FRACTION_GROUP, ARRAY_LABEL, ARRAY_COUNT, ARRAY_TARGETED,
                                                   ARRAY_REQUANTIFIED, ARRAY_RATIO, ARRAY_NORMALIZED};
    return names;
  }

  // Forwards to Zelvor::median; the vector is passed by non-const reference, so callers should not
  // rely on its order afterwards.
  double MS1LabeledRatioQuantifier::median(std::vector<double>& values)
  {
    return Zelvor::median(values);
  }

  // Erases every array that carries one of the ratio names, so a repeated run replaces ratio
  // arrays instead of duplicating them; returns how many were removed.
  template <typename ArrayList>
  std::size_t MS1LabeledRatioQuantifier::removeRatioArrays_(ArrayList& arrays)
  {
    const auto& names = ratioArrayNames();
    const std::size_t before = arrays.size();
    arrays.erase(std::remove_if(arrays.begin(), arrays.end(),
                                [&names](const auto& array) { return std::find(names.begin(), names.end(), array.getName()) != names.end(); }),
                 arrays.end());
    return before - arrays.size();
  }

  // Keys without a factor keep the raw ratio; otherwise, for example, a ratio of 0.4 with factor
  // 0.8 gives 0.5.
  double MS1LabeledRatioQuantifier::normalizedRatio_(const NormalizationFactors& factors, const ChannelRatio& ratio)
  {
    const auto it = factors.find({ratio.fraction_group, ratio.channel});
    return it == factors.end() ? ratio.ratio : ratio.ratio / it->second;
  }

  // Merges the accessions of each identification's first hit under its sequence, so a peptide seen
  // in several places collects every protein named for it.
  void MS1LabeledRatioQuantifier::addPeptideProteins_(PeptideProteins& peptide_proteins, const PeptideIdentificationList& ids)
  {
    for (const auto& id : ids)
    {
      if (id.getHits().empty()) continue;
      const PeptideHit& hit = id.getHits().front();
      const auto accessions = hit.extractProteinAccessionsSet();
      peptide_proteins[hit.getSequence()].insert(accessions.begin(), accessions.end());
    }
  }

  void MS1LabeledRatioQuantifier::quantifyRatios(ConsensusMap& map, const ExperimentalDesign& design, ProteinIdentification& protein_run)
  {
    // 1. Settings.
    peptide_ratios_.clear();
    protein_group_ratios_.clear();
    // Compared with the labels of the column headers, which are integers of the same kind.
    const int reference = static_cast<int>(param_.getValue("reference_channel"));
    const std::size_t min_ratio_count = static_cast<std::size_t>(static_cast<int>(param_.getValue("min_ratio_count")));
    const bool normalize = getFlag(param_, "normalize");

    // 2.-3. Columns and fraction groups.
    const auto column_of = runAndLabelOfColumns(map);
    const auto fraction_group_of = fractionGroupOfRuns(design);

    // 4. Evidence ratios.
    bool has_targeted = false;
    bool has_requantified = false;
    std::size_t with_ratio = 0;
    std::size_t without_reference = 0;
    std::map<std::tuple<AASequence, int, int>, RatioLists> peptide_collection;
    for (auto& feature : map)
    {
      std::set<std::string> targeted_runs;
      // has_targeted is set only when some feature names at least one targeted run.
      if (feature.metaValueExists(TARGETED_RUNS))
      {
        const auto runs = feature.getMetaValue(TARGETED_RUNS).toStringVector();
        targeted_runs.insert(runs.begin(), runs.end());
        if (!runs.empty()) has_targeted = true;
      }
      std::set<std::pair<std::string, int>> requantified;
      if (feature.metaValueExists(REQUANTIFIED_RUNS) && feature.metaValueExists(REQUANTIFIED_LABELS))
      {
        const auto runs = feature.getMetaValue(REQUANTIFIED_RUNS).toStringVector();
        const auto labels = feature.getMetaValue(REQUANTIFIED_LABELS).toIntVector();
        // Runs and labels are paired up to the length of the shorter list.
        for (std::size_t i = 0; i < std::min(runs.size(), labels.size()); ++i) requantified.insert({runs[i], labels[i]});
      }
      bool lacks_reference = false;
      const std::vector<Evidence> evidences = evidenceRatios(feature, column_of, reference, requantified, lacks_reference);
      // A feature without evidence counts as lacking a reference only if some run had no positive
      // reference; a feature whose runs have a reference but no other positive channel counts in
      // neither total.
      if (evidences.empty())
      {
        if (lacks_reference) ++without_reference;
        continue;
      }
      ++with_ratio;
      annotateEvidences(feature, evidences);
      // Evidence is written to the feature even without a hit, but only features with a hit feed
      // the peptide ratios below.
      has_requantified = has_requantified || std::any_of(evidences.begin(), evidences.end(), [](const Evidence& e) { return e.requantified; });

      const PeptideHit* hit = firstHitOf(feature);
      if (!hit) continue;
      for (const auto& evidence : evidences)
      {
        const auto group = fraction_group_of.find(evidence.run);
        // Runs missing from the experimental design are dropped.
        if (group == fraction_group_of.end()) continue;
        RatioLists& lists = peptide_collection[{hit->getSequence(), group->second, evidence.channel}];
        // Targeted is decided per run, so one feature can feed both lists.
        const bool targeted = targeted_runs.count(evidence.run) > 0;
        (targeted ? lists.targeted : lists.ordinary).push_back(evidence.ratio);
        if (evidence.requantified) ++(targeted ? lists.targeted_requantified : lists.ordinary_requantified);
      }
    }

    // 5. Peptide ratios.
    std::map<std::pair<int, int>, std::vector<double>> ordinary_medians, targeted_medians;
    std::size_t targeted_peptide_ratios = 0;
    std::size_t requantified_peptide_ratios = 0;
    for (auto& [key, lists] : peptide_collection)
    {
      const auto& [sequence, fraction_group, channel] = key;
      // Ordinary evidences are preferred, and targeted ones are used only when there are none. For
      // example, ordinary ratios {0.5, 0.6, 0.7} give ratio 0.6, count 3 and targeted_count 0.
      const bool use_ordinary = !lists.ordinary.empty();
      std::vector<double>& chosen = use_ordinary ? lists.ordinary : lists.targeted;
      ChannelRatio ratio;
      ratio.fraction_group = fraction_group;
      ratio.channel = channel;
      ratio.count = chosen.size();
      ratio.targeted_count = use_ordinary ? 0 : chosen.size();
      ratio.requantified_count = use_ordinary ? lists.ordinary_requantified : lists.targeted_requantified;
      ratio.ratio = median(chosen);
      peptide_ratios_[sequence].push_back(ratio);
      (use_ordinary ? ordinary_medians : targeted_medians)[{fraction_group, channel}].push_back(ratio.ratio);
      // The reference channel's ratio is stored like the others but is not counted in the summary.
      if (channel != reference)
      {
        if (!use_ordinary) ++targeted_peptide_ratios;
        if (ratio.count > 0 && ratio.requantified_count == ratio.count) ++requantified_peptide_ratios;
      }
    }

    // 6. Normalisation factors.
    const NormalizationFactors factors = normalizationFactors(ordinary_medians, targeted_medians, normalize);
    // Normalisation runs only after all peptide medians are known, since the factors are medians
    // over all of them.
    for (auto& [sequence, ratios] : peptide_ratios_)
      for (auto& ratio : ratios) ratio.normalized_ratio = normalizedRatio_(factors, ratio);

    // 7. Peptide lists on the features.
    annotatePeptideRatios(map, peptide_ratios_, normalize, has_targeted, has_requantified);

    // 8.-9. Proteins of every peptide; the group of every accession.
    PeptideProteins peptide_proteins;
    for (const auto& feature : map) addPeptideProteins_(peptide_proteins, feature.getPeptideIdentifications());
    // Unassigned identifications also add proteins, so the mapping covers peptides that are not in
    // any feature.
    addPeptideProteins_(peptide_proteins, map.getUnassignedPeptideIdentifications());
    auto& groups = protein_run.getIndistinguishableProteins();
    std::map<std::string, std::size_t> group_of;
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (const auto& accession : groups[g].accessions) group_of.emplace(accession, g);

    // 10.-11. Peptide ratios per group, fraction group and channel.
    auto sets_of_group = ratioSetsOfGroups(peptide_ratios_, peptide_proteins, group_of, groups, min_ratio_count);

    // 12. Protein-group ratios.
    std::size_t targeted_group_ratios = 0;
    std::size_t requantified_group_ratios = 0;
    for (std::size_t g = 0; g < groups.size(); ++g)
    {
      auto& group = groups[g];
      if (group.accessions.empty()) continue;
      // Old ratio arrays are removed from every non-empty group before the checks, so a group that
      // no longer qualifies keeps no earlier ratios.
      removeRatioArrays_(group.integer_data_arrays);
      removeRatioArrays_(group.float_data_arrays);
      const auto sets = sets_of_group.find(g);
      if (sets == sets_of_group.end()) continue;
      std::set<int> qualifying_fraction_groups;
      for (const auto& [key, set] : sets->second)
      {
        // A fraction group qualifies when some non-reference channel reaches min_ratio_count.
        if (key.second != reference && set.ratios.size() >= min_ratio_count) qualifying_fraction_groups.insert(key.first);
      }
      std::vector<ChannelRatio> ratios;
      for (auto& [key, set] : sets->second)
      {
        if (set.ratios.size() < min_ratio_count) continue;
        // The reference channel's ratio is reported only for qualifying fraction groups, so a
        // group never carries the reference ratio alone.
        if (key.second == reference && qualifying_fraction_groups.count(key.first) == 0) continue;
        ChannelRatio ratio;
        ratio.fraction_group = key.first;
        ratio.channel = key.second;
        ratio.count = set.ratios.size();
        ratio.targeted_count = set.targeted;
        ratio.requantified_count = set.requantified;
        ratio.ratio = median(set.ratios);
        ratio.normalized_ratio = normalizedRatio_(factors, ratio);
        ratios.push_back(ratio);
        if (key.second != reference)
        {
          if (set.targeted > 0) ++targeted_group_ratios;
          if (set.requantified > 0) ++requantified_group_ratios;
        }
      }
      if (ratios.empty()) continue;
      setRatioArrays(group, ratios, normalize, has_targeted, has_requantified);
      // Keyed by the group's first accession.
      protein_group_ratios_[group.accessions.front()] = std::move(ratios);
    }

    // 13. Summary.
    logSummary({with_ratio, peptide_ratios_.size(), protein_group_ratios_.size(), without_reference, targeted_peptide_ratios, targeted_group_ratios,
                requantified_peptide_ratios, requantified_group_ratios});
  }
} // namespace Zelvor
