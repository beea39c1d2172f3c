/*
 * Quantifies, for one run, the identifications left unassigned by multiplet resolution by
 * measuring each peptide directly in the spectra. It also marks linked features whose evidence is
 * targeted. quantify runs the Run steps in a fixed order, and each step reads state filled by the
 * earlier ones. The steps are: collect occupied signals of the run's multiplets; collect candidate
 * records grouped by peptide key and CV; measure each group into features; accept the best-scoring
 * feature per shared signal; build consensus features; insert them, replacing unidentified
 * multiplets whose reserved peaks they used; report to the log. annotateTargeted works on the
 * linked map afterwards and writes the targeted-runs value that TargetedEvidenceFilter reads.
 */
#include <zelvor/analysis/quantitation/labeled/TargetedQuantifier.h>
#include <zelvor/analysis/quantitation/labeled/MultipletRegion.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabelKeys.h>

#include <zelvor/analysis/featurefinding/ElutionPeakDetection.h>
#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/analysis/quantitation/PeakIntegrator.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/UniqueIdGenerator.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace Zelvor
{
  namespace
  {
    // One positive-intensity channel peak of an identified multiplet of the run, with the
    // multiplet's RT region. These are kept sorted by m/z for range lookups.
    struct OccupiedSignal
    {
      double mz;
      std::string peptide_key;
      std::optional<double> cv;
      int charge;
      double rt_start, rt_end;
    };

    using GroupKey = std::pair<std::string, std::optional<double>>;

    // One measured elution peak of a group and the indices, into that group's records, of the
    // identifications it carries.
    struct TargetedFeature
    {
      GroupKey group;
      TargetedMeasurement measurement;
      std::vector<std::size_t> records;
    };
  } // namespace

  // One run's targeted quantification: the state its steps share.
  struct TargetedQuantifier::Run
  {
    const LabeledQuantSettings& settings;
    const ChannelMeasurer& measurer;
    const TargetedPeptideMeasurer& peptide_measurer;
    ConsensusMap& run_map;
    const ConsensusMap& multiplets;
    const GroupArbiterAlgorithm& resolver;
    const MSExperiment& spectra;
    const MSExperiment& blacklist;
    const std::optional<std::map<std::uint64_t, std::string>>& owner_peptides;
    PeptideIdentificationList& unassigned;
    double rt_typical = 0.0;
    double rt_tolerance = 0.0;

    // Features by unique id, so multipletRegion can find the feature behind each handle.
    std::map<std::uint64_t, const Feature*> feature_of;
    // RT regions already quantified by a multiplet, per peptide key and CV.
    std::map<GroupKey, std::vector<std::pair<double, double>>> quantified_ranges;
    std::vector<OccupiedSignal> occupied;
    std::map<GroupKey, std::vector<TargetedPeptide>> groups;
    std::vector<TargetedFeature> targeted;
    // Parallel to targeted; set by acceptBestPerSignal.
    std::vector<bool> accepted;
    // Parallel to unassigned; marks the identifications carried by built features.
    std::vector<bool> used;
    // Owners of the reserved peaks used by built features; insertFeatures drops the unidentified
    // multiplets they own.
    std::set<std::uint64_t> owners;
    std::vector<ConsensusFeature> built;
    std::size_t no_pattern = 0, decoys = 0, quantified = 0, on_multiplet = 0, rejected_count = 0, no_peak = 0, bad_pattern = 0;
    std::size_t features_built = 0, used_ids = 0, channels_measured = 0, channels_absent = 0, not_quantifiable = 0, identified_not_quantifiable = 0;
    std::size_t replaced = 0;

    // The feature's first record stands for all of them when reading channel m/z, charge and
    // identified channel.
    const TargetedPeptide& recordOf(const TargetedFeature& f) const { return groups.at(f.group)[f.records.front()]; }

    // The region is widened by rt_typical on both sides. Example: region 20–21 with rt_typical 0.5
    // accepts 19.5 to 21.5.
    bool widenedContains(double start, double end, double rt) const { return start - rt_typical <= rt && rt <= end + rt_typical; }

    // Another peptide's signal at m/z x.
    bool onOtherSignal(double x, int charge, const CVKey& cv, const std::string& key, double rt) const
    {
      const double t = settings.mzToleranceTh(x);
      // A binary search finds the first signal at x − t, and the loop scans up to x + t. This
      // needs occupied sorted by m/z.
      auto it = std::lower_bound(occupied.begin(), occupied.end(), x - t, [](const OccupiedSignal& o, double v) { return o.mz < v; });
      for (; it != occupied.end() && it->mz <= x + t; ++it)
      {
        // A hit needs the same charge and CV, a different peptide key, and the RT inside the
        // widened region.
        if (it->charge == charge && it->cv == cv && it->peptide_key != key && widenedContains(it->rt_start, it->rt_end, rt)) return true;
      }
      return false;
    }

    void collectOccupiedSignals()
    {
      // Peptides quantified in this run and the signals their channels occupy.
      for (const auto& multiplet : run_map)
      {
        const auto& ids = multiplet.getPeptideIdentifications();
        // Multiplets without an identification or hit occupy no signal.
        if (ids.empty() || ids.front().getHits().empty()) continue;
        const auto [start, end] = multipletRegion(multiplet, [this](std::uint64_t id) -> const Feature* {
          const auto it = feature_of.find(id);
          return it == feature_of.end() ? nullptr : it->second;
        });
        const std::string key = resolver.peptideKey(ids.front().getHits().front(), multiplet.getCharge());
        const CVKey cv = cvOf(multiplet);
        for (const auto& handle : multiplet.getFeatures())
        {
          if (handle.getIntensity() > 0) occupied.push_back({handle.getMZ(), key, cv, multiplet.getCharge(), start, end});
        }
        // The region is recorded once per multiplet, so a peptide quantified several times has
        // several ranges.
        quantified_ranges[{key, cv}].emplace_back(start, end);
      }
      // The sort by m/z is required by the lower_bound in onOtherSignal.
      std::sort(occupied.begin(), occupied.end(), [](const OccupiedSignal& a, const OccupiedSignal& b) { return a.mz < b.mz; });
    }

    void collectCandidates()
    {
      for (std::size_t i = 0; i < unassigned.size(); ++i)
      {
        const PeptideIdentification& id = unassigned[i];
        // A missing hit or charge 0 gives no isotope spacing and is counted as no pattern.
        if (id.getHits().empty() || id.getHits().front().getCharge() == 0)
        {
          ++no_pattern;
          continue;
        }
        const PeptideHit& hit = id.getHits().front();
        if (hit.isDecoy())
        {
          ++decoys;
          continue;
        }
        int own = -1;
        const std::vector<double> channel_mzs = resolver.expectedChannelMZs(hit.getSequence(), hit.getCharge(), own);
        // An empty channel list or a negative own means the labels fit no pattern.
        if (channel_mzs.empty() || own < 0)
        {
          ++no_pattern;
          continue;
        }
        TargetedPeptide record;
        record.id_index = i;
        record.peptide_key = resolver.peptideKey(hit, hit.getCharge());
        record.channel_mzs = channel_mzs;
        record.identified_channel = static_cast<std::size_t>(own);
        record.charge = hit.getCharge();
        record.rt = id.getRT();
        record.cv = cvOf(id);
        record.allowances = measurer.lowerIsotopeAllowances(resolver, hit);
        const auto ranges = quantified_ranges.find({record.peptide_key, record.cv});
        // An identification inside a widened region where the run already quantified the same
        // peptide and CV is counted as quantified and skipped.
        if (ranges != quantified_ranges.end() &&
            std::any_of(ranges->second.begin(), ranges->second.end(), [&](const auto& r) { return widenedContains(r.first, r.second, record.rt); }))
        {
          ++quantified;
          continue;
        }
        // When the identified channel lies on another peptide's signal, the record is skipped.
        // Other channels on such signals are only flagged, and the measurement reports them as
        // NaN.
        if (onOtherSignal(channel_mzs[record.identified_channel], record.charge, record.cv, record.peptide_key, record.rt))
        {
          ++on_multiplet;
          continue;
        }
        record.on_other_signal.assign(channel_mzs.size(), false);
        for (std::size_t j = 0; j < channel_mzs.size(); ++j)
        {
          // The identified channel's flag stays false.
          if (j != record.identified_channel) record.on_other_signal[j] = onOtherSignal(channel_mzs[j], record.charge, record.cv, record.peptide_key, record.rt);
        }
        groups[{record.peptide_key, record.cv}].push_back(std::move(record));
      }
    }

    void measureGroups()
    {
      ElutionPeakDetection detector;
      Param detector_parameters = detector.getDefaults();
      // Width filtering is turned off in the detector, and integration uses trapezoids.
      detector_parameters.setValue("width_filtering", "off");
      detector.setParameters(detector_parameters);
      PeakIntegrator integrator;
      Param integrator_parameters = integrator.getDefaults();
      integrator_parameters.setValue("integration_type", "trapezoid");
      integrator.setParameters(integrator_parameters);

      // Which multiplet of the pre-resolver map owns a handle id, for unidentified ones.
      std::map<std::uint64_t, const ConsensusFeature*> unidentified_owner;
      // Unidentified multiplets by handle id, so the forbidden test can judge reserved peaks they
      // own; id 0 is never entered.
      for (const auto& multiplet : multiplets)
      {
        if (!multiplet.getPeptideIdentifications().empty()) continue;
        for (const auto& handle : multiplet.getFeatures())
        {
          if (handle.getUniqueId() != 0) unidentified_owner[handle.getUniqueId()] = &multiplet;
        }
      }

      for (auto& group : groups)
      {
        // Named apart: a lambda may not capture a structured binding in every compiler.
        const auto& key = group.first;
        auto& records = group.second;
        // Sorted by RT, so earlier records create features and later ones within tolerance join
        // them.
        std::stable_sort(records.begin(), records.end(), [](const TargetedPeptide& a, const TargetedPeptide& b) { return a.rt < b.rt; });
        std::vector<TargetedFeature> group_features;
        // A feature covers a record whose RT lies within id_rt_tolerance of the feature's peak
        // range.
        const auto covering = [&](const TargetedPeptide& record) {
          return std::find_if(group_features.begin(), group_features.end(), [&](const TargetedFeature& f) {
            return f.measurement.rt_start - rt_tolerance <= record.rt && record.rt <= f.measurement.rt_end + rt_tolerance;
          });
        };
        // Measures record r unless a feature of the group covers it; false when the measurement fails.
        const auto place = [&](std::size_t r, TargetedPeptideMeasurer::SparseSignals sparse, TargetedPeptideMeasurer::Status& status) {
          const TargetedPeptide& record = records[r];
          const auto covered = covering(record);
          if (covered != group_features.end())
          {
            covered->records.push_back(r);
            return true;
          }
          // Returns true for a reserved peak this record may not use. That is every reserved peak
          // when there is no owner map, or one owned by another peptide. It is also one owned by
          // an unidentified multiplet of another charge or CV, or one with a handle matching none
          // of the record's channel m/z. Owner 0, or an owner not in that map, may be used.
          const ForbiddenPeakTest forbidden = [&](const MSSpectrum& spectrum, std::size_t index) {
            if (!owner_peptides) return true;
            const std::uint64_t owner = GroupArbiterAlgorithm::blacklistOwner(spectrum, index);
            if (GroupArbiterAlgorithm::classifyBlacklistOwner(owner, record.peptide_key, *owner_peptides) ==
                GroupArbiterAlgorithm::OwnerRelation::OTHER_PEPTIDE)
            {
              return true;
            }
            const auto it = unidentified_owner.find(owner);
            if (owner == 0 || it == unidentified_owner.end()) return false;
            const ConsensusFeature& m = *it->second;
            if (m.getCharge() != record.charge || cvOf(m) != record.cv) return true;
            for (const auto& handle : m.getFeatures())
            {
              if (handle.getUniqueId() == 0) continue;
              const bool fits = std::any_of(record.channel_mzs.begin(), record.channel_mzs.end(),
                                            [&](double mz) { return std::fabs(handle.getMZ() - mz) <= settings.mzToleranceTh(mz); });
              if (!fits) return true;
            }
            return false;
          };
          TargetedMeasurement measurement;
          status = peptide_measurer.measure(record, unassigned[record.id_index].getHits().front(), spectra, blacklist, forbidden, detector, integrator,
                                            measurement, sparse);
          if (status != TargetedPeptideMeasurer::Status::MEASURED) return false;
          // A measured peak overlapping an existing feature adds its record to that feature, and
          // the new measurement is dropped.
          const auto overlapping = std::find_if(group_features.begin(), group_features.end(), [&](const TargetedFeature& f) {
            return measurement.rt_start <= f.measurement.rt_end && measurement.rt_end >= f.measurement.rt_start;
          });
          if (overlapping != group_features.end()) overlapping->records.push_back(r);
          else group_features.push_back({key, std::move(measurement), {r}});
          return true;
        };
        // Measurements per spectrum first; the records they leave are measured from summed traces where the
        // signal is sparse, so a dense record of the peptide is never displaced by a sparse one.
        std::vector<std::pair<std::size_t, TargetedPeptideMeasurer::Status>> failed;
        for (std::size_t r = 0; r < records.size(); ++r)
        {
          TargetedPeptideMeasurer::Status status = TargetedPeptideMeasurer::Status::MEASURED;
          // First pass: per-spectrum measurement only, so sparse measurements cannot take a region
          // before dense ones.
          if (!place(r, TargetedPeptideMeasurer::SparseSignals::NOT_MEASURED, status)) failed.emplace_back(r, status);
        }
        for (auto& [r, status] : failed)
        {
          // Only NO_PEAK records get the summed retry. place overwrites status, so a retry that
          // fails on its pattern is counted as BAD_PATTERN.
          if (status == TargetedPeptideMeasurer::Status::NO_PEAK && place(r, TargetedPeptideMeasurer::SparseSignals::SUMMED, status)) continue;
          // A record that lies within a feature measured after it is covered by it.
          const auto covered = covering(records[r]);
          if (covered != group_features.end())
          {
            covered->records.push_back(r);
            continue;
          }
          if (status == TargetedPeptideMeasurer::Status::NO_PEAK) ++no_peak;
          else ++bad_pattern;
        }
        for (auto& feature : group_features) targeted.push_back(std::move(feature));
      }
    }

    void acceptBestPerSignal()
    {
      // Conflicts between peptides: the better identification keeps a shared signal.
      const auto scoreOf = [&](const TargetedFeature& feature) {
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t r : feature.records)
        {
          const PeptideIdentification& id = unassigned[groups.at(feature.group)[r].id_index];
          if (id.getHits().empty()) continue;
          const double score = id.getHits().front().getScore();
          best = std::min(best, id.isHigherScoreBetter() ? -score : score);
        }
        return best;
      };
      std::vector<std::size_t> visit(targeted.size());
      std::vector<double> scores;
      for (std::size_t f = 0; f < targeted.size(); ++f)
      {
        visit[f] = f;
        scores.push_back(scoreOf(targeted[f]));
      }
      // The stable sort keeps the order of measurement for equal scores.
      std::stable_sort(visit.begin(), visit.end(), [&scores](std::size_t a, std::size_t b) { return scores[a] < scores[b]; });
      const auto measured = [&](const TargetedFeature& f) {
        std::vector<double> result;
        const TargetedPeptide& record = recordOf(f);
        for (std::size_t c = 0; c < record.channel_mzs.size(); ++c)
        {
          // The identified channel always counts; others count only with a positive value, which
          // NaN fails.
          if (c == record.identified_channel || f.measurement.values[c] > 0) result.push_back(record.channel_mzs[c]);
        }
        return result;
      };
      std::multimap<double, std::size_t> accepted_measured, accepted_identified;
      accepted.assign(targeted.size(), false);
      for (std::size_t f : visit)
      {
        const TargetedFeature& feature = targeted[f];
        const TargetedPeptide& record = recordOf(feature);
        const auto compatible = [&](std::size_t other) {
          const TargetedFeature& o = targeted[other];
          const TargetedPeptide& other_record = recordOf(o);
          // A conflict needs a different group, the same charge and CV, and overlapping RT ranges.
          return o.group != feature.group && other_record.charge == record.charge && other_record.cv == record.cv &&
                 o.measurement.rt_start <= feature.measurement.rt_end && feature.measurement.rt_start <= o.measurement.rt_end;
        };
        const auto hits = [&](const std::multimap<double, std::size_t>& set, double mz) {
          const double t = settings.mzToleranceTh(mz);
          for (auto it = set.lower_bound(mz - t); it != set.end() && it->first <= mz + t; ++it)
          {
            if (compatible(it->second)) return true;
          }
          return false;
        };
        // Rejected when its identified channel lies on a channel measured by an accepted feature,
        // or when any of its measured channels lies on an accepted feature's identified channel.
        // Two features' measured non-identified channels may share an m/z.
        bool reject = hits(accepted_measured, record.channel_mzs[record.identified_channel]);
        const std::vector<double> own_measured = measured(feature);
        for (double mz : own_measured) reject = reject || hits(accepted_identified, mz);
        if (reject)
        {
          // Rejections are counted per carried identification.
          rejected_count += feature.records.size();
          continue;
        }
        accepted[f] = true;
        for (double mz : own_measured) accepted_measured.emplace(mz, f);
        accepted_identified.emplace(record.channel_mzs[record.identified_channel], f);
      }
    }

    void buildFeatures()
    {
      // Consensus features of the accepted measurements that measured a channel.
      used.assign(unassigned.size(), false);
      for (std::size_t f = 0; f < targeted.size(); ++f)
      {
        if (!accepted[f]) continue;
        const TargetedFeature& feature = targeted[f];
        const TargetedPeptide& record = recordOf(feature);
        const auto& values = feature.measurement.values;
        // Nothing measured (every channel absent or not quantifiable): no feature; its identifications stay unassigned.
        if (std::none_of(values.begin(), values.end(), [](double v) { return v > 0; }))
        {
          // These identifications are counted as without a clean peak.
          no_peak += feature.records.size();
          continue;
        }
        ConsensusFeature consensus;
        for (std::size_t c = 0; c < values.size(); ++c)
        {
          // A NaN channel gets no handle.
          if (std::isnan(values[c]))
          {
            ++(c == record.identified_channel ? identified_not_quantifiable : not_quantifiable);
            continue;
          }
          // The identified channel is not counted as measured or absent; zero-valued channels
          // still get a handle.
          if (c != record.identified_channel) ++(values[c] > 0 ? channels_measured : channels_absent);
          // The map index is the channel index and the unique id is 0.
          consensus.insert(FeatureHandle(c, 0, feature.measurement.rt, record.channel_mzs[c], static_cast<float>(values[c]), record.charge));
        }
        consensus.setRT(feature.measurement.rt);
        // The consensus m/z is channel 0's, whichever channel was identified.
        consensus.setMZ(record.channel_mzs[0]);
        consensus.setCharge(record.charge);
        // The intensity is that of the first positive handle in the consensus's handle order.
        for (const auto& handle : consensus.getFeatures())
        {
          if (handle.getIntensity() > 0)
          {
            consensus.setIntensity(handle.getIntensity());
            break;
          }
        }
        if (record.cv) consensus.setMetaValue(MS1LabelKeys::FAIMS_CV, *record.cv);
        consensus.setMetaValue("quantification_method", "targeted");
        std::vector<std::size_t> ordered = feature.records;
        // Identifications are added in record order, which is RT order after the sort in
        // measureGroups.
        std::sort(ordered.begin(), ordered.end());
        for (std::size_t r : ordered)
        {
          const TargetedPeptide& carried = groups.at(feature.group)[r];
          // A copy is stored. The original stays in unassigned until insertFeatures removes the
          // used ones.
          PeptideIdentification id = unassigned[carried.id_index];
          id.setMetaValue("map_index", static_cast<std::uint64_t>(carried.identified_channel));
          id.getHits().front().setMetaValue("map_index", static_cast<std::uint64_t>(carried.identified_channel));
          id.setMetaValue("quantification_method", "targeted");
          consensus.getPeptideIdentifications().push_back(std::move(id));
          used[carried.id_index] = true;
          ++used_ids;
        }
        consensus.setUniqueId(UniqueIdGenerator::getUniqueId());
        owners.insert(feature.measurement.owners.begin(), feature.measurement.owners.end());
        built.push_back(std::move(consensus));
        ++features_built;
      }
    }

    void insertFeatures()
    {
      // Unidentified multiplets kept for linking whose reserved peaks a targeted feature used are replaced by it.
      if (!owners.empty())
      {
        std::vector<ConsensusFeature> kept;
        for (auto& multiplet : run_map)
        {
          bool drop = false;
          if (multiplet.getPeptideIdentifications().empty())
          {
            // Only unidentified multiplets with a handle id among the used owners are dropped.
            for (const auto& handle : multiplet.getFeatures()) drop = drop || (handle.getUniqueId() != 0 && owners.count(handle.getUniqueId()) > 0);
          }
          if (drop) ++replaced;
          else kept.push_back(std::move(multiplet));
        }
        // Only the feature vector is replaced, through ConsensusMap's vector base.
        static_cast<std::vector<ConsensusFeature>&>(run_map) = std::move(kept);
      }
      // With nothing built, the unassigned identifications and the map's order are left as they
      // are.
      if (!built.empty())
      {
        PeptideIdentificationList remaining;
        for (std::size_t i = 0; i < unassigned.size(); ++i)
        {
          if (!used[i]) remaining.push_back(std::move(unassigned[i]));
        }
        unassigned = std::move(remaining);
        for (auto& feature : built) run_map.push_back(std::move(feature));
        // Appended features are put back into position order.
        run_map.sortByPosition();
      }
    }

    void report() const
    {
      auto& log = getThreadLocalLogInfo();
      log << "Targeted quantification: " << features_built << " feature(s) for " << used_ids
          << " identification(s) of peptides without a multiplet in this run (" << channels_measured << " other channel(s) measured against the identified one, "
          << channels_absent << " absent, " << not_quantifiable << " not quantifiable); not quantified: " << quantified
          << " identification(s) of peptides quantified in this run, " << on_multiplet << " on a channel of another peptide's multiplet, " << rejected_count
          << " on the signal of a better identification of another peptide, " << no_peak << " without a clean elution peak of the identified channel, "
          << bad_pattern << " whose isotope pattern does not fit, " << no_pattern << " whose labels fit no pattern, " << decoys << " decoy(s)." << std::endl;
      if (identified_not_quantifiable != 0)
      {
        log << "Of the targeted features, " << identified_not_quantifiable
            << " report their identified channel as not quantifiable: another channel's isotope makes up a substantial part of its peaks (the other "
               "channels are measured against them)."
            << std::endl;
      }
      if (replaced != 0)
      {
        log << replaced << " unidentified multiplet(s) kept for match between runs were replaced by the targeted feature(s) measured from their peaks."
            << std::endl;
      }
    }
  };

  void TargetedQuantifier::quantify(ConsensusMap& run_map, const ConsensusMap& multiplets, const FeatureMap& features, const GroupArbiterAlgorithm& resolver,
                                    const MSExperiment& spectra, const MSExperiment& blacklist,
                                    const std::optional<std::map<std::uint64_t, std::string>>& owner_peptides) const
  {
    // unassigned refers to the map's own list, so insertFeatures edits the run map directly.
    Run run{settings_, measurer_, peptide_measurer_, run_map, multiplets, resolver, spectra, blacklist, owner_peptides,
            run_map.getUnassignedPeptideIdentifications()};
    run.rt_typical = settings_.rt_typical;
    run.rt_tolerance = settings_.id_rt_tolerance;
    // feature_of must be filled before collectOccupiedSignals asks multipletRegion for features.
    for (const auto& feature : features) run.feature_of[feature.getUniqueId()] = &feature;
    run.collectOccupiedSignals();
    run.collectCandidates();
    run.measureGroups();
    run.acceptBestPerSignal();
    run.buildFeatures();
    run.insertFeatures();
    run.report();
  }

  void TargetedQuantifier::annotateTargeted(ConsensusMap& linked)
  {
    const auto& headers = linked.getColumnHeaders();
    for (auto& feature : linked)
    {
      std::set<std::string> runs;
      bool mixed = false;
      for (const auto& id : feature.getPeptideIdentifications())
      {
        // A missing method value reads as empty, which makes the feature mixed.
        const std::string method = id.metaValueExists("quantification_method") ? id.getMetaValue("quantification_method").toString() : std::string();
        if (method != "targeted")
        {
          mixed = true;
          continue;
        }
        if (!id.metaValueExists("map_index")) continue;
        // The runs of targeted identifications are found through their map_index meta value.
        const auto header = headers.find(static_cast<std::uint64_t>(id.getMetaValue("map_index")));
        if (header != headers.end()) runs.insert(File::basename(header->second.filename));
      }
      // Handle runs are added only when the feature has identifications and every one of them is
      // targeted.
      if (!feature.getPeptideIdentifications().empty() && !mixed)
      {
        for (const auto& handle : feature.getFeatures())
        {
          const auto header = headers.find(handle.getMapIndex());
          if (header != headers.end()) runs.insert(File::basename(header->second.filename));
        }
      }
      // The value is written only when a run was found; features without one keep no targeted-runs
      // value from here.
      if (!runs.empty()) feature.setMetaValue(MS1LabelKeys::TARGETED_RUNS, std::vector<std::string>(runs.begin(), runs.end()));
    }
  }
} // namespace Zelvor
