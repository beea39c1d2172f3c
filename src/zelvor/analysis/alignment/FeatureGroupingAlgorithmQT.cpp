/*
 * Links the features of several consensus maps into one consensus map by quality-threshold
 * clustering. group gives every input column header a new output column (outputColumns) and turns
 * each feature into a LinkElement with its charge, adducts and best-hit sequences. It also fills
 * LinkRules from the members that updateMembers_ reads from the parameters. ClusterSearch finds,
 * for a seed, the nearest linkable feature of each other map inside an m/z window and keeps those
 * that are linkable pairwise; qualityThresholdClusters repeats this round by round, accepting the
 * best clusters that do not overlap until every feature belongs to one. linkCluster then merges
 * each cluster's features, handles and identifications under the new column numbers.
 */
#include <zelvor/analysis/alignment/FeatureGroupingAlgorithmQT.h>

#include <zelvor/base/Exception.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/UserParamNames.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <string>

namespace Zelvor
{
  namespace
  {
    const std::vector<std::string> TRUE_FALSE = {"true", "false"};
    const std::vector<std::string> ADVANCED = {"advanced"};
    // Distance of a pair that may not be linked; callers test for it with std::isfinite.
    constexpr double INF = std::numeric_limits<double>::infinity();
    // The adduct of an identification's hit, as the identification-based alignment reads it.
    const std::string ADDUCT = "adduct";

    // One input feature as the clustering sees it. map and index locate it again in the input maps
    // when linkCluster merges a cluster.
    struct LinkElement
    {
      std::size_t map = 0;
      std::size_t index = 0;
      double rt = 0.0;
      double mz = 0.0;
      double intensity = 0.0;
      // Zero means unknown charge, which distance lets match any charge.
      int charge = 0;
      std::set<std::string> peptides; // best-hit sequences of the feature's identifications
      std::string adduct;             // the feature's adducts, else those of its identifications' best hits; empty: unknown
    };

    struct Cluster
    {
      std::vector<std::size_t> members; // element indices, seed first
      // Mean of the seed-to-member distances over the members other than the seed; 0 for a seed
      // alone.
      double mean_distance = 0.0;
    };

    // Better cluster first: more members, then a smaller mean distance, then the smaller seed.
    bool better(const Cluster& a, const Cluster& b)
    {
      // A cluster of three beats one of two whatever their distances. The seed index breaks the
      // last tie, and since each cached cluster starts with its own seed, no two seeds' clusters
      // compare equal.
      if (a.members.size() != b.members.size()) return a.members.size() > b.members.size();
      if (a.mean_distance != b.mean_distance) return a.mean_distance < b.mean_distance;
      return a.members.front() < b.members.front();
    }

    // Rewrites each identification's map_index from its input column to its output column.
    // Identifications without that value, or with an index absent from columns, are left
    // unchanged.
    void remapIdentifications(PeptideIdentificationList& ids, const std::map<std::uint64_t, std::uint64_t>& columns)
    {
      for (auto& id : ids)
      {
        if (!id.metaValueExists("map_index")) continue;
        const auto old_index = static_cast<std::uint64_t>(static_cast<long long>(id.getMetaValue("map_index")));
        const auto it = columns.find(old_index);
        if (it != columns.end()) id.setMetaValue("map_index", static_cast<long long>(it->second));
      }
    }
  } // namespace

  FeatureGroupingAlgorithmQT::FeatureGroupingAlgorithmQT() : DefaultParamHandler("FeatureGroupingAlgorithmQT")
  {
    defaults_.setValue("use_identifications", "false",
                       "Never link features identified as different peptides (by their best hits; unidentified features link freely).");
    defaults_.setValidStrings("use_identifications", TRUE_FALSE);
    defaults_.setValue("ignore_charge", "false", "Link features whatever their charge (else charges must agree or one be unknown).");
    defaults_.setValidStrings("ignore_charge", TRUE_FALSE);
    defaults_.setValue("ignore_adduct", "true",
                       "Link features whatever their adducts (else their adducts, 'dc_charge_adducts' of a feature or 'adduct' of its best hit, "
                       "must agree or one be unknown).");
    defaults_.setValidStrings("ignore_adduct", TRUE_FALSE);
    defaults_.setValue("distance_RT:max_difference", 100.0, "Largest retention-time distance (s) of linked features.");
    defaults_.setMinFloat("distance_RT:max_difference", 0.0);
    defaults_.setValue("distance_RT:exponent", 1.0, "Power of the normalised retention-time distance.", ADVANCED);
    defaults_.setMinFloat("distance_RT:exponent", 0.0);
    defaults_.setValue("distance_RT:weight", 1.0, "Weight of the retention-time distance.", ADVANCED);
    defaults_.setMinFloat("distance_RT:weight", 0.0);
    defaults_.setSectionDescription("distance_RT", "Retention-time distance");
    defaults_.setValue("distance_MZ:max_difference", 0.3, "Largest m/z distance of linked features (unit 'unit').");
    defaults_.setMinFloat("distance_MZ:max_difference", 0.0);
    defaults_.setValue("distance_MZ:unit", "Da", "Unit of 'max_difference'.");
    defaults_.setValidStrings("distance_MZ:unit", {"Da", "ppm"});
    defaults_.setValue("distance_MZ:exponent", 2.0, "Power of the normalised m/z distance.", ADVANCED);
    defaults_.setMinFloat("distance_MZ:exponent", 0.0);
    defaults_.setValue("distance_MZ:weight", 1.0, "Weight of the m/z distance.");
    defaults_.setMinFloat("distance_MZ:weight", 0.0);
    defaults_.setSectionDescription("distance_MZ", "m/z distance");
    defaults_.setValue("distance_intensity:exponent", 1.0, "Power of the relative intensity distance.", ADVANCED);
    defaults_.setMinFloat("distance_intensity:exponent", 0.0);
    // A default weight of 0 leaves intensity out of the distance unless it is set.
    defaults_.setValue("distance_intensity:weight", 0.0, "Weight of the intensity distance.");
    defaults_.setMinFloat("distance_intensity:weight", 0.0);
    defaults_.setValue("distance_intensity:log_transform", "disabled", "Compare log-transformed intensities.", ADVANCED);
    defaults_.setValidStrings("distance_intensity:log_transform", {"enabled", "disabled"});
    defaults_.setSectionDescription("distance_intensity", "Intensity distance");
    defaultsToParam_();
  }

  // Copies the parameters into the members that group reads. The m/z unit counts as ppm only for
  // the exact string "ppm", and log intensities are used only for "enabled".
  void FeatureGroupingAlgorithmQT::updateMembers_()
  {
    use_identifications_ = getFlag(param_, "use_identifications");
    ignore_charge_ = getFlag(param_, "ignore_charge");
    ignore_adduct_ = getFlag(param_, "ignore_adduct");
    max_rt_ = static_cast<double>(param_.getValue("distance_RT:max_difference"));
    rt_exponent_ = static_cast<double>(param_.getValue("distance_RT:exponent"));
    rt_weight_ = static_cast<double>(param_.getValue("distance_RT:weight"));
    max_mz_ = static_cast<double>(param_.getValue("distance_MZ:max_difference"));
    mz_ppm_ = param_.getValue("distance_MZ:unit").toString() == "ppm";
    mz_exponent_ = static_cast<double>(param_.getValue("distance_MZ:exponent"));
    mz_weight_ = static_cast<double>(param_.getValue("distance_MZ:weight"));
    intensity_exponent_ = static_cast<double>(param_.getValue("distance_intensity:exponent"));
    intensity_weight_ = static_cast<double>(param_.getValue("distance_intensity:weight"));
    intensity_log_ = param_.getValue("distance_intensity:log_transform").toString() == "enabled";
  }

  // Numbers every column header of every map consecutively, maps in order and each map's headers
  // in the order getColumnHeaders iterates. E.g. headers {0, 1} and {0} give map 0 {0 to 0, 1 to
  // 1} and map 1 {0 to 2}. The result is indexed by map position.
  std::vector<std::map<std::uint64_t, std::uint64_t>> FeatureGroupingAlgorithmQT::outputColumns(const std::vector<ConsensusMap>& maps)
  {
    std::vector<std::map<std::uint64_t, std::uint64_t>> columns(maps.size());
    std::uint64_t next = 0;
    for (std::size_t m = 0; m < maps.size(); ++m)
    {
      for (const auto& [index, header] : maps[m].getColumnHeaders()) columns[m][index] = next++;
    }
    return columns;
  }

  namespace
  {
    // One element per feature of every map, each with the best-hit sequences of its identifications.
    std::vector<LinkElement> collectElements(const std::vector<ConsensusMap>& maps)
    {
      // Elements are appended map by map and feature by feature, so an element's index grows with
      // its map and its position there; the later sorts rely on this order.
      std::vector<LinkElement> elements;
      for (std::size_t m = 0; m < maps.size(); ++m)
      {
        for (std::size_t f = 0; f < maps[m].size(); ++f)
        {
          const ConsensusFeature& feature = maps[m][f];
          LinkElement element{m, f, feature.getRT(), feature.getMZ(), feature.getIntensity(), feature.getCharge(), {}, {}};
          // A feature's own DC_CHARGE_ADDUCTS value takes precedence; hit adducts below only fill
          // an empty one.
          if (feature.metaValueExists(UserParamNames::DC_CHARGE_ADDUCTS)) element.adduct = feature.getMetaValue(UserParamNames::DC_CHARGE_ADDUCTS).toString();
          for (const auto& id : feature.getPeptideIdentifications())
          {
            if (id.getHits().empty()) continue;
            const bool higher_better = id.isHigherScoreBetter();
            // min_element with a comparator flipped by score direction yields the highest score
            // when higher is better and the lowest otherwise; among equal scores the first hit
            // wins.
            const auto best = std::min_element(id.getHits().begin(), id.getHits().end(), [higher_better](const PeptideHit& a, const PeptideHit& b) {
              return higher_better ? a.getScore() > b.getScore() : a.getScore() < b.getScore();
            });
            element.peptides.insert(best->getSequence().toString());
            // Only the first identification whose best hit carries an adduct supplies it, and only
            // when the feature had none.
            if (element.adduct.empty() && best->metaValueExists(ADDUCT)) element.adduct = best->getMetaValue(ADDUCT).toString();
          }
          elements.push_back(std::move(element));
        }
      }
      return elements;
    }

    // Which elements may be linked, and how far apart they are.
    struct LinkRules
    {
      bool ignore_charge = false, ignore_adduct = true, use_identifications = false, mz_ppm = false, intensity_log = false;
      double max_rt = 0.0, rt_exponent = 1.0, rt_weight = 1.0;
      double max_mz = 0.0, mz_exponent = 2.0, mz_weight = 1.0;
      double intensity_exponent = 1.0, intensity_weight = 0.0;

      // A ppm tolerance grows with m/z: 10 ppm at m/z 500 is 0.005 Da. In Da it is max_mz
      // everywhere.
      double mzLimit(double mz) const { return mz_ppm ? max_mz * std::fabs(mz) * 1e-6 : max_mz; }

      // Weighted normalised distance; infinite when the two may not be linked.
      double distance(const LinkElement& a, const LinkElement& b) const
      {
        // Features of one map never link, so a cluster holds at most one feature per map.
        if (a.map == b.map) return INF;
        // Charges, and below them adducts, block a link only when both are known and differ.
        if (!ignore_charge && a.charge != 0 && b.charge != 0 && a.charge != b.charge) return INF;
        if (!ignore_adduct && !a.adduct.empty() && !b.adduct.empty() && a.adduct != b.adduct) return INF;
        // Identifications block a link only when both features have best-hit sequences and none is
        // shared.
        if (use_identifications && !a.peptides.empty() && !b.peptides.empty())
        {
          const bool shared = std::any_of(a.peptides.begin(), a.peptides.end(), [&b](const std::string& p) { return b.peptides.count(p) > 0; });
          if (!shared) return INF;
        }
        const double drt = std::fabs(a.rt - b.rt);
        const double dmz = std::fabs(a.mz - b.mz);
        // Using the larger of the two tolerances makes the test symmetric in a and b.
        const double mz_tolerance = std::max(mzLimit(a.mz), mzLimit(b.mz));
        if (drt > max_rt || dmz > mz_tolerance) return INF;
        double d = 0.0;
        // Each term is a ratio in [0, 1] raised to a non-negative power. With the defaults, drt 50
        // of 100 gives 0.5 and dmz 0.15 of 0.3 Da gives 0.25, so the result is (0.5 + 0.25) / 2 =
        // 0.375. A zero limit skips its term, since the only pair it admits differs by 0.
        if (rt_weight > 0.0 && max_rt > 0.0) d += rt_weight * std::pow(drt / max_rt, rt_exponent);
        if (mz_weight > 0.0 && mz_tolerance > 0.0) d += mz_weight * std::pow(dmz / mz_tolerance, mz_exponent);
        if (intensity_weight > 0.0)
        {
          double ia = std::max(a.intensity, 0.0), ib = std::max(b.intensity, 0.0);
          if (intensity_log)
          {
            ia = std::log1p(ia);
            ib = std::log1p(ib);
          }
          const double high = std::max(ia, ib);
          // Relative gap of the two intensities: 100 and 400 give 1 - 100/400 = 0.75. Negatives
          // count as 0, and two zeros give 0.
          const double relative = high > 0.0 ? 1.0 - std::min(ia, ib) / high : 0.0;
          d += intensity_weight * std::pow(relative, intensity_exponent);
        }
        const double total_weight = rt_weight + mz_weight + intensity_weight;
        // Dividing by the total weight keeps the result in [0, 1]; with all weights 0, every
        // linkable pair is at distance 0.
        return total_weight > 0.0 ? d / total_weight : 0.0;
      }
    };

    // The best cluster around a seed among the active elements, searched by m/z.
    class ClusterSearch
    {
    public:
      // Keeps references to elements and rules, which must outlive the search. The stable sort
      // leaves elements of equal m/z in index order, and sorted_mz_ mirrors by_mz_ for the binary
      // searches in clusterOf.
      ClusterSearch(const std::vector<LinkElement>& elements, const LinkRules& rules) : elements_(elements), rules_(rules)
      {
        by_mz_.resize(elements.size());
        std::iota(by_mz_.begin(), by_mz_.end(), 0);
        std::stable_sort(by_mz_.begin(), by_mz_.end(), [&elements](std::size_t a, std::size_t b) { return elements[a].mz < elements[b].mz; });
        sorted_mz_.resize(by_mz_.size());
        for (std::size_t i = 0; i < by_mz_.size(); ++i) sorted_mz_[i] = elements[by_mz_[i]].mz;
      }

      Cluster clusterOf(std::size_t seed, const std::vector<char>& active) const
      {
        const LinkElement& s = elements_[seed];
        // Twice the seed's tolerance leaves room for a candidate at higher m/z whose ppm tolerance
        // exceeds the seed's. distance still decides every link, so the window only bounds the
        // scan.
        const double window = rules_.mzLimit(s.mz) * 2.0 + rules_.max_mz * 1e-12;
        const auto low = std::lower_bound(sorted_mz_.begin(), sorted_mz_.end(), s.mz - window);
        const auto high = std::upper_bound(sorted_mz_.begin(), sorted_mz_.end(), s.mz + window);
        // Closest active candidate of every other map.
        std::map<std::size_t, std::pair<double, std::size_t>> best_of_map;
        for (auto it = low; it != high; ++it)
        {
          const std::size_t candidate = by_mz_[static_cast<std::size_t>(it - sorted_mz_.begin())];
          if (!active[candidate] || candidate == seed) continue;
          const double d = rules_.distance(s, elements_[candidate]);
          if (!std::isfinite(d)) continue;
          // Only the nearest linkable active candidate of each other map is kept, with ties going
          // to the smaller element index.
          const auto [best, inserted] = best_of_map.emplace(elements_[candidate].map, std::make_pair(d, candidate));
          if (!inserted && (d < best->second.first || (d == best->second.first && candidate < best->second.second)))
          {
            best->second = {d, candidate};
          }
        }
        std::vector<std::pair<double, std::size_t>> chosen;
        for (const auto& [map, best] : best_of_map) chosen.push_back(best);
        // Pairs sort by distance, then index, so nearer candidates join first.
        std::sort(chosen.begin(), chosen.end());
        // Members must lie pairwise within the limits (the cluster's diameter).
        Cluster cluster;
        cluster.members.push_back(seed);
        double sum = 0.0;
        for (const auto& [d, candidate] : chosen)
        {
          const LinkElement& joining = elements_[candidate];
          // The seed is skipped because its distance was already found finite. A candidate must
          // also be linkable to every member joined so far; if it is not, its map adds no member,
          // even when a farther candidate of that map would fit.
          const bool fits = std::all_of(cluster.members.begin() + 1, cluster.members.end(), [&](std::size_t member) {
            return std::isfinite(rules_.distance(elements_[member], joining));
          });
          if (!fits) continue;
          cluster.members.push_back(candidate);
          sum += d;
        }
        // E.g. members at 0.2 and 0.4 from the seed give 0.3.
        cluster.mean_distance = cluster.members.size() > 1 ? sum / static_cast<double>(cluster.members.size() - 1) : 0.0;
        return cluster;
      }

    private:
      const std::vector<LinkElement>& elements_;
      const LinkRules& rules_;
      std::vector<std::size_t> by_mz_;
      std::vector<double> sorted_mz_;
    };

    // Quality-threshold rounds: the best clusters that do not overlap are taken; clusters that lost
    // a member are recomputed over the remaining elements. Every element ends in one cluster.
    std::vector<std::vector<std::size_t>> qualityThresholdClusters(const ClusterSearch& search, std::size_t count)
    {
      // active marks elements not yet accepted, clusters caches each seed's cluster, and dirty
      // marks caches to recompute. With count 0 the loop never runs and the result is empty.
      std::vector<char> active(count, 1);
      std::vector<Cluster> clusters(count);
      std::vector<char> dirty(count, 1);
      std::vector<std::vector<std::size_t>> accepted;
      std::size_t remaining = count;
      while (remaining > 0)
      {
        std::vector<std::size_t> seeds;
        for (std::size_t i = 0; i < count; ++i)
        {
          if (!active[i]) continue;
          if (dirty[i])
          {
            clusters[i] = search.clusterOf(i, active);
            dirty[i] = 0;
          }
          seeds.push_back(i);
        }
        std::sort(seeds.begin(), seeds.end(), [&clusters](std::size_t a, std::size_t b) { return better(clusters[a], clusters[b]); });
        std::vector<char> taken(count, 0);
        // Greedily accepts clusters in order, skipping any that shares an element with one already
        // taken this round. The first is never skipped, so each round removes at least one element
        // and the loop ends.
        for (std::size_t seed : seeds)
        {
          const Cluster& cluster = clusters[seed];
          if (std::any_of(cluster.members.begin(), cluster.members.end(), [&taken](std::size_t m) { return taken[m] != 0; })) continue;
          for (std::size_t m : cluster.members) taken[m] = 1;
          accepted.push_back(cluster.members);
        }
        for (std::size_t i = 0; i < count; ++i)
        {
          if (taken[i])
          {
            active[i] = 0;
            --remaining;
          }
        }
        // Only caches that contain a newly taken element are recomputed next round; the others are
        // reused as they are.
        for (std::size_t i = 0; i < count; ++i)
        {
          if (!active[i]) continue;
          const auto& members = clusters[i].members;
          if (std::any_of(members.begin(), members.end(), [&taken](std::size_t m) { return taken[m] != 0; })) dirty[i] = 1;
        }
      }
      // Sorting the members and then the clusters orders the output by each cluster's smallest
      // element index, that is by map and feature position, whatever the order of acceptance.
      // After this the first member need not be the seed.
      for (auto& members : accepted) std::sort(members.begin(), members.end());
      std::sort(accepted.begin(), accepted.end());
      return accepted;
    }

    // One linked feature from the features of a cluster: the first member's meta values (the others
    // add keys it lacks), every handle in its output column, the identifications, mean RT, m/z and
    // quality, summed intensity. Counts the handles per column in `headers`.
    ConsensusFeature linkCluster(const std::vector<std::size_t>& members, const std::vector<LinkElement>& elements,
                                 const std::vector<ConsensusMap>& maps,
                                 const std::vector<std::map<std::uint64_t, std::uint64_t>>& columns,
                                 ConsensusMap::ColumnHeaders& headers)
    {
      ConsensusFeature linked;
      double rt = 0.0, mz = 0.0, intensity = 0.0, quality = 0.0;
      int charge = 0;
      for (std::size_t e : members)
      {
        const LinkElement& element = elements[e];
        const ConsensusFeature& feature = maps[element.map][element.index];
        // The first member, which after the sort is the one from the earliest map, gives the
        // linked feature its meta values and unique id.
        if (members.front() == e)
        {
          // Assigns only the MetaInfoInterface part of the feature.
          static_cast<MetaInfoInterface&>(linked) = feature;
          linked.setUniqueId(feature.getUniqueId());
        }
        else
        {
          for (const auto& key : feature.getKeys())
          {
            if (!linked.metaValueExists(key)) linked.setMetaValue(key, feature.getMetaValue(key));
          }
        }
        // The handle is taken by value, so remapping its map index to the output column leaves the
        // input map unchanged. A handle whose map index is not a column header of its map throws
        // ElementNotFound.
        for (FeatureHandle handle : feature.getFeatures())
        {
          const auto column = columns[element.map].find(handle.getMapIndex());
          if (column == columns[element.map].end())
          {
            throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                             "column header " + std::to_string(handle.getMapIndex()) + " of map " + std::to_string(element.map));
          }
          handle.setMapIndex(column->second);
          // A column's size grows only when insert reports that the handle was added.
          if (linked.insert(handle)) ++headers[column->second].size;
        }
        PeptideIdentificationList ids = feature.getPeptideIdentifications();
        remapIdentifications(ids, columns[element.map]);
        auto& target = linked.getPeptideIdentifications();
        target.insert(target.end(), ids.begin(), ids.end());
        rt += feature.getRT();
        mz += feature.getMZ();
        intensity += feature.getIntensity();
        quality += feature.getQuality();
        // The charge is the first non-zero charge in member order, or 0 if all are unknown.
        if (charge == 0) charge = feature.getCharge();
      }
      // Every cluster has at least its seed, so n is at least 1. RT, m/z and quality are means and
      // intensity is a sum: RTs 100 and 110 with intensities 1e5 and 3e5 give RT 105 and intensity
      // 4e5.
      const double n = static_cast<double>(members.size());
      linked.setRT(rt / n);
      linked.setMZ(mz / n);
      linked.setIntensity(intensity);
      linked.setQuality(quality / n);
      linked.setCharge(charge);
      return linked;
    }
  } // namespace

  void FeatureGroupingAlgorithmQT::group(const std::vector<ConsensusMap>& maps, ConsensusMap& out) const
  {
    // An empty input throws IllegalArgument before out is touched.
    if (maps.empty()) throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "No maps to link.");
    const auto columns = outputColumns(maps);
    const std::vector<LinkElement> elements = collectElements(maps);
    LinkRules rules;
    rules.ignore_charge = ignore_charge_;
    rules.ignore_adduct = ignore_adduct_;
    rules.use_identifications = use_identifications_;
    rules.max_rt = max_rt_;
    rules.rt_exponent = rt_exponent_;
    rules.rt_weight = rt_weight_;
    rules.max_mz = max_mz_;
    rules.mz_ppm = mz_ppm_;
    rules.mz_exponent = mz_exponent_;
    rules.mz_weight = mz_weight_;
    rules.intensity_exponent = intensity_exponent_;
    rules.intensity_weight = intensity_weight_;
    rules.intensity_log = intensity_log_;
    // The ClusterSearch temporary, which holds references to elements and rules, lives until
    // qualityThresholdClusters returns.
    const auto accepted = qualityThresholdClusters(ClusterSearch(elements, rules), elements.size());

    // Output map: all columns, linked features in the order of their first member.
    out.clear(true);
    // The experiment type comes from the first map only.
    out.setExperimentType(maps.front().getExperimentType());
    ConsensusMap::ColumnHeaders headers;
    for (std::size_t m = 0; m < maps.size(); ++m)
    {
      for (const auto& [index, header] : maps[m].getColumnHeaders())
      {
        ConsensusMap::ColumnHeader copy = header;
        // Sizes start at 0 so that linkCluster counts only the handles it places in each column.
        copy.size = 0;
        headers[columns[m].at(index)] = copy;
      }
    }
    // Features go out in the order of accepted. Because headers is filled during linkCluster,
    // setColumnHeaders must follow this loop.
    for (const auto& members : accepted) out.push_back(linkCluster(members, elements, maps, columns, headers));
    out.setColumnHeaders(headers);
    // Unassigned identifications get their map_index remapped like assigned ones; protein
    // identifications are appended as they are, in map order.
    for (std::size_t m = 0; m < maps.size(); ++m)
    {
      PeptideIdentificationList ids = maps[m].getUnassignedPeptideIdentifications();
      remapIdentifications(ids, columns[m]);
      auto& unassigned = out.getUnassignedPeptideIdentifications();
      unassigned.insert(unassigned.end(), ids.begin(), ids.end());
      auto& runs = out.getProteinIdentifications();
      runs.insert(runs.end(), maps[m].getProteinIdentifications().begin(), maps[m].getProteinIdentifications().end());
    }
    // Ranges are updated once, after every feature has been added.
    out.updateRanges();
  }
} // namespace Zelvor
