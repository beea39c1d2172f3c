#include <zelvor/analysis/alignment/FeatureGroupingAlgorithmQT.h>

#include <zelvor/base/Exception.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <string>

namespace Zelvor
{
  namespace
  {
    const std::vector<std::string> TRUE_FALSE = {"true", "false"};
    const std::vector<std::string> ADVANCED = {"advanced"};
    constexpr double INF = std::numeric_limits<double>::infinity();

    struct LinkElement
    {
      std::size_t map = 0;
      std::size_t index = 0;
      double rt = 0.0;
      double mz = 0.0;
      double intensity = 0.0;
      int charge = 0;
      std::set<std::string> peptides; // best-hit sequences of the feature's identifications
    };

    struct Cluster
    {
      std::vector<std::size_t> members; // element indices, seed first
      double mean_distance = 0.0;
    };

    // Better cluster first: more members, then a smaller mean distance, then the smaller seed.
    bool better(const Cluster& a, const Cluster& b)
    {
      if (a.members.size() != b.members.size()) return a.members.size() > b.members.size();
      if (a.mean_distance != b.mean_distance) return a.mean_distance < b.mean_distance;
      return a.members.front() < b.members.front();
    }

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
    defaults_.setValue("nr_partitions", 100, "Number of m/z partitions processed one by one (accepted for compatibility; the search is by m/z window).");
    defaults_.setMinInt("nr_partitions", 1);
    defaults_.setValue("ignore_charge", "false", "Link features whatever their charge (else charges must agree or one be unknown).");
    defaults_.setValidStrings("ignore_charge", TRUE_FALSE);
    defaults_.setValue("ignore_adduct", "true", "Link features whatever their adducts.");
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
    defaults_.setValue("distance_intensity:weight", 0.0, "Weight of the intensity distance.");
    defaults_.setMinFloat("distance_intensity:weight", 0.0);
    defaults_.setValue("distance_intensity:log_transform", "disabled", "Compare log-transformed intensities.", ADVANCED);
    defaults_.setValidStrings("distance_intensity:log_transform", {"enabled", "disabled"});
    defaults_.setSectionDescription("distance_intensity", "Intensity distance");
    defaultsToParam_();
  }

  void FeatureGroupingAlgorithmQT::updateMembers_()
  {
    use_identifications_ = param_.getValue("use_identifications").toString() == "true";
    ignore_charge_ = param_.getValue("ignore_charge").toString() == "true";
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

  void FeatureGroupingAlgorithmQT::group(const std::vector<ConsensusMap>& maps, ConsensusMap& out) const
  {
    if (maps.empty()) throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "No maps to link.");
    const auto columns = outputColumns(maps);

    // Elements, ordered by m/z.
    std::vector<LinkElement> elements;
    for (std::size_t m = 0; m < maps.size(); ++m)
    {
      for (std::size_t f = 0; f < maps[m].size(); ++f)
      {
        const ConsensusFeature& feature = maps[m][f];
        LinkElement element{m, f, feature.getRT(), feature.getMZ(), feature.getIntensity(), feature.getCharge(), {}};
        for (const auto& id : feature.getPeptideIdentifications())
        {
          if (id.getHits().empty()) continue;
          const bool higher_better = id.isHigherScoreBetter();
          const auto best = std::min_element(id.getHits().begin(), id.getHits().end(), [higher_better](const PeptideHit& a, const PeptideHit& b) {
            return higher_better ? a.getScore() > b.getScore() : a.getScore() < b.getScore();
          });
          element.peptides.insert(best->getSequence().toString());
        }
        elements.push_back(std::move(element));
      }
    }
    std::vector<std::size_t> by_mz(elements.size());
    std::iota(by_mz.begin(), by_mz.end(), 0);
    std::stable_sort(by_mz.begin(), by_mz.end(), [&elements](std::size_t a, std::size_t b) { return elements[a].mz < elements[b].mz; });
    std::vector<double> sorted_mz(by_mz.size());
    for (std::size_t i = 0; i < by_mz.size(); ++i) sorted_mz[i] = elements[by_mz[i]].mz;

    const double total_weight = rt_weight_ + mz_weight_ + intensity_weight_;
    const auto mz_limit = [this](double mz) { return mz_ppm_ ? max_mz_ * std::fabs(mz) * 1e-6 : max_mz_; };
    // Distance of two elements; infinite when they may not be linked.
    const auto distance = [&](const LinkElement& a, const LinkElement& b) {
      if (a.map == b.map) return INF;
      if (!ignore_charge_ && a.charge != 0 && b.charge != 0 && a.charge != b.charge) return INF;
      if (use_identifications_ && !a.peptides.empty() && !b.peptides.empty())
      {
        const bool shared = std::any_of(a.peptides.begin(), a.peptides.end(), [&b](const std::string& p) { return b.peptides.count(p) > 0; });
        if (!shared) return INF;
      }
      const double drt = std::fabs(a.rt - b.rt);
      const double dmz = std::fabs(a.mz - b.mz);
      const double mz_tolerance = std::max(mz_limit(a.mz), mz_limit(b.mz));
      if (drt > max_rt_ || dmz > mz_tolerance) return INF;
      double d = 0.0;
      if (rt_weight_ > 0.0 && max_rt_ > 0.0) d += rt_weight_ * std::pow(drt / max_rt_, rt_exponent_);
      if (mz_weight_ > 0.0 && mz_tolerance > 0.0) d += mz_weight_ * std::pow(dmz / mz_tolerance, mz_exponent_);
      if (intensity_weight_ > 0.0)
      {
        double ia = std::max(a.intensity, 0.0), ib = std::max(b.intensity, 0.0);
        if (intensity_log_)
        {
          ia = std::log1p(ia);
          ib = std::log1p(ib);
        }
        const double high = std::max(ia, ib);
        const double relative = high > 0.0 ? 1.0 - std::min(ia, ib) / high : 0.0;
        d += intensity_weight_ * std::pow(relative, intensity_exponent_);
      }
      return total_weight > 0.0 ? d / total_weight : 0.0;
    };

    std::vector<char> active(elements.size(), 1);
    const auto cluster_of = [&](std::size_t seed) {
      const LinkElement& s = elements[seed];
      const double window = mz_limit(s.mz) * 2.0 + max_mz_ * 1e-12;
      const auto low = std::lower_bound(sorted_mz.begin(), sorted_mz.end(), s.mz - window);
      const auto high = std::upper_bound(sorted_mz.begin(), sorted_mz.end(), s.mz + window);
      // Closest active candidate of every other map.
      std::map<std::size_t, std::pair<double, std::size_t>> best_of_map;
      for (auto it = low; it != high; ++it)
      {
        const std::size_t candidate = by_mz[static_cast<std::size_t>(it - sorted_mz.begin())];
        if (!active[candidate] || candidate == seed) continue;
        const double d = distance(s, elements[candidate]);
        if (!std::isfinite(d)) continue;
        const auto [best, inserted] = best_of_map.emplace(elements[candidate].map, std::make_pair(d, candidate));
        if (!inserted && (d < best->second.first || (d == best->second.first && candidate < best->second.second)))
        {
          best->second = {d, candidate};
        }
      }
      std::vector<std::pair<double, std::size_t>> chosen;
      for (const auto& [map, best] : best_of_map) chosen.push_back(best);
      std::sort(chosen.begin(), chosen.end());
      // Members must lie pairwise within the limits (the cluster's diameter).
      Cluster cluster;
      cluster.members.push_back(seed);
      double sum = 0.0;
      for (const auto& choice : chosen)
      {
        const double d = choice.first;
        const std::size_t candidate = choice.second;
        const bool fits = std::all_of(cluster.members.begin() + 1, cluster.members.end(),
                                      [&](std::size_t member) { return std::isfinite(distance(elements[member], elements[candidate])); });
        if (!fits) continue;
        cluster.members.push_back(candidate);
        sum += d;
      }
      cluster.mean_distance = cluster.members.size() > 1 ? sum / static_cast<double>(cluster.members.size() - 1) : 0.0;
      return cluster;
    };

    // Quality-threshold rounds: the best clusters that do not overlap are taken; clusters that lost a
    // member are recomputed over the remaining elements.
    std::vector<Cluster> clusters(elements.size());
    std::vector<char> dirty(elements.size(), 1);
    std::vector<std::vector<std::size_t>> accepted;
    std::size_t remaining = elements.size();
    while (remaining > 0)
    {
      std::vector<std::size_t> seeds;
      for (std::size_t i = 0; i < elements.size(); ++i)
      {
        if (!active[i]) continue;
        if (dirty[i])
        {
          clusters[i] = cluster_of(i);
          dirty[i] = 0;
        }
        seeds.push_back(i);
      }
      std::sort(seeds.begin(), seeds.end(), [&clusters](std::size_t a, std::size_t b) { return better(clusters[a], clusters[b]); });
      std::vector<char> taken(elements.size(), 0);
      for (std::size_t seed : seeds)
      {
        const Cluster& cluster = clusters[seed];
        if (std::any_of(cluster.members.begin(), cluster.members.end(), [&taken](std::size_t m) { return taken[m] != 0; })) continue;
        for (std::size_t m : cluster.members) taken[m] = 1;
        accepted.push_back(cluster.members);
      }
      for (std::size_t i = 0; i < elements.size(); ++i)
      {
        if (taken[i])
        {
          active[i] = 0;
          --remaining;
        }
      }
      for (std::size_t i = 0; i < elements.size(); ++i)
      {
        if (!active[i]) continue;
        const auto& members = clusters[i].members;
        if (std::any_of(members.begin(), members.end(), [&taken](std::size_t m) { return taken[m] != 0; })) dirty[i] = 1;
      }
    }

    // Output map: all columns, linked features in the order of their first member.
    out.clear(true);
    out.setExperimentType(maps.front().getExperimentType());
    ConsensusMap::ColumnHeaders headers;
    for (std::size_t m = 0; m < maps.size(); ++m)
    {
      for (const auto& [index, header] : maps[m].getColumnHeaders())
      {
        ConsensusMap::ColumnHeader copy = header;
        copy.size = 0;
        headers[columns[m].at(index)] = copy;
      }
    }
    for (auto& members : accepted) std::sort(members.begin(), members.end());
    std::sort(accepted.begin(), accepted.end());
    for (const auto& members : accepted)
    {
      ConsensusFeature linked;
      double rt = 0.0, mz = 0.0, intensity = 0.0, quality = 0.0;
      int charge = 0;
      for (std::size_t e : members)
      {
        const LinkElement& element = elements[e];
        const ConsensusFeature& feature = maps[element.map][element.index];
        if (members.front() == e)
        {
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
        for (FeatureHandle handle : feature.getFeatures())
        {
          const auto column = columns[element.map].find(handle.getMapIndex());
          if (column == columns[element.map].end())
          {
            throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                             "column header " + std::to_string(handle.getMapIndex()) + " of map " + std::to_string(element.map));
          }
          handle.setMapIndex(column->second);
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
        if (charge == 0) charge = feature.getCharge();
      }
      const double n = static_cast<double>(members.size());
      linked.setRT(rt / n);
      linked.setMZ(mz / n);
      linked.setIntensity(intensity);
      linked.setQuality(quality / n);
      linked.setCharge(charge);
      out.push_back(std::move(linked));
    }
    out.setColumnHeaders(headers);
    for (std::size_t m = 0; m < maps.size(); ++m)
    {
      PeptideIdentificationList ids = maps[m].getUnassignedPeptideIdentifications();
      remapIdentifications(ids, columns[m]);
      auto& unassigned = out.getUnassignedPeptideIdentifications();
      unassigned.insert(unassigned.end(), ids.begin(), ids.end());
      auto& runs = out.getProteinIdentifications();
      runs.insert(runs.end(), maps[m].getProteinIdentifications().begin(), maps[m].getProteinIdentifications().end());
    }
    out.updateRanges();
  }
} // namespace Zelvor
