/*
 * Loads each run's identifications of a fraction and turns them into match-between-runs guides for
 * the other runs. collect stores, per file, only the top target hit of each identification with a
 * nonzero charge. forRun keys peptides by unlabelled sequence and charge, shifts another run's
 * retention times by the median offset over shared keys, and keeps only peptides the run lacks.
 * attach puts the guides that fit a multiplet onto it, tagged with the GUIDE meta value. detach
 * finds them again only by that tag, so it must run after attach.
 */
#include <zelvor/analysis/quantitation/labeled/TransferGuides.h>

#include <zelvor/analysis/id/IDFilter.h>
#include <zelvor/analysis/quantitation/labeled/ChannelIsotopePatterns.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MultipletRegion.h>
#include <zelvor/base/Median.h>
#include <zelvor/format/handlers/IdentificationAndMapFiles.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    const std::string GUIDE = "MS1Label:transfer_guide";

    // Callers must pass an identification with at least one hit; the ids stored by collect have
    // exactly one.
    std::string peptideKey(const PeptideIdentification& id, const LabelChannelTable& channels)
    {
      const PeptideHit& hit = id.getHits().front();
      return channels.unlabeledSequence(hit).toString() + "/" + std::to_string(hit.getCharge());
    }

    // Median retention time of every peptide key.
    std::map<std::string, double> medianRTs(const PeptideIdentificationList& ids, const LabelChannelTable& channels)
    {
      std::map<std::string, std::vector<double>> rts;
      for (const auto& id : ids)
      {
        if (!id.getHits().empty()) rts[peptideKey(id, channels)].push_back(id.getRT());
      }
      std::map<std::string, double> medians;
      for (auto& [key, values] : rts) medians[key] = median(values);
      return medians;
    }
  } // namespace

  void TransferGuides::collect(const std::vector<std::string>& id_files, const LabelChannelTable& channels)
  {
    // Clearing first keeps a second collect from mixing in files of an earlier fraction; a file
    // listed twice keeps its last load.
    by_file_.clear();
    for (const auto& file : id_files)
    {
      std::vector<ProteinIdentification> runs;
      PeptideIdentificationList ids, kept;
      IdentificationAndMapFiles::loadIdentifications(file, runs, ids, {FileTypes::IDXML, FileTypes::MZID, FileTypes::IDPARQUET});
      IDFilter::keepBestPeptideHits(ids, false);
      for (auto& id : ids)
      {
        // Charge zero is dropped because forRun and attach match peptides by charge.
        if (id.getHits().empty() || id.getHits().front().getCharge() == 0 || id.getHits().front().isDecoy()) continue;
        // Only the top hit stays, so each stored identification names exactly one peptide.
        id.setHits({id.getHits().front()});
        kept.push_back(std::move(id));
      }
      by_file_[file] = std::move(kept);
    }
  }

  PeptideIdentificationList TransferGuides::forRun(const std::string& id_file, const PeptideIdentificationList& own, const LabelChannelTable& channels) const
  {
    PeptideIdentificationList guides;
    const std::map<std::string, double> own_rts = medianRTs(own, channels);
    for (const auto& [file, ids] : by_file_)
    {
      // A run never guides itself.
      if (file == id_file) continue;
      // The other run's retention times moved onto this run's, by the peptides both identify.
      std::vector<double> offsets;
      for (const auto& [key, rt] : medianRTs(ids, channels))
      {
        const auto it = own_rts.find(key);
        if (it != own_rts.end()) offsets.push_back(it->second - rt);
      }
      // Example: shared keys whose own minus other medians are 20, 25 and 30 s give offset 25, so
      // a guide at 1500 s moves to 1525 s. Runs with no shared key are not shifted.
      const double offset = offsets.empty() ? 0.0 : median(offsets);
      for (const auto& id : ids)
      {
        // Peptides the run identifies itself, at the same charge, get no guide.
        if (own_rts.count(peptideKey(id, channels)) > 0) continue;
        PeptideIdentification guide = id;
        guide.setRT(id.getRT() + offset);
        guides.push_back(std::move(guide));
      }
    }
    return guides;
  }

  std::size_t TransferGuides::attach(ConsensusMap& multiplets, const FeatureMap& channel_features, const PeptideIdentificationList& guides,
                                     const LabelChannelTable& channels, const LabeledQuantSettings& settings)
  {
    // No guides means no multiplet can change.
    if (guides.empty()) return 0;
    std::unordered_map<std::uint64_t, const Feature*> feature_of;
    for (const auto& feature : channel_features) feature_of.emplace(feature.getUniqueId(), &feature);
    const auto lookup = [&feature_of](std::uint64_t id) -> const Feature* {
      const auto it = feature_of.find(id);
      return it == feature_of.end() ? nullptr : it->second;
    };
    std::vector<const PeptideIdentification*> by_mz;
    for (const auto& guide : guides) by_mz.push_back(&guide);
    // Sorting by m/z lets each handle find its candidates with a binary search instead of a scan
    // of all guides.
    std::sort(by_mz.begin(), by_mz.end(), [](const PeptideIdentification* a, const PeptideIdentification* b) { return a->getMZ() < b->getMZ(); });
    const ChannelIsotopePatterns patterns(channels);
    std::size_t guided = 0;
    for (auto& multiplet : multiplets)
    {
      // Identified multiplets keep their own identifications, and charge zero cannot match any
      // guide.
      if (!multiplet.getPeptideIdentifications().empty() || multiplet.getCharge() == 0) continue;
      const auto [start, end] = multipletRegion(multiplet, lookup);
      PeptideIdentificationList fitting;
      // Candidates: guides whose own m/z (that of their identified channel) lies at one of the handles.
      for (const auto& handle : multiplet.getFeatures())
      {
        // The window is twice the settings' tolerance each side. If mzToleranceTh gave 0.01 Th at
        // 500.0, guides from 499.98 to 500.02 are tried.
        const double tolerance = 2.0 * settings.mzToleranceTh(handle.getMZ());
        auto it = std::lower_bound(by_mz.begin(), by_mz.end(), handle.getMZ() - tolerance,
                                   [](const PeptideIdentification* id, double mz) { return id->getMZ() < mz; });
        for (; it != by_mz.end() && (*it)->getMZ() <= handle.getMZ() + tolerance; ++it)
        {
          const PeptideIdentification& guide = **it;
          if (guide.getHits().front().getCharge() != multiplet.getCharge() || cvOf(guide) != cvOf(multiplet)) continue;
          if (guide.getRT() < start - settings.id_rt_tolerance || guide.getRT() > end + settings.id_rt_tolerance) continue;
          // The copy carries only this guide, so fittingPeptide judges each guide alone and the
          // multiplet is untouched until the end.
          ConsensusFeature probe = multiplet;
          probe.setPeptideIdentifications({guide});
          if (patterns.fittingPeptide(probe, settings)) fitting.push_back(guide);
        }
      }
      // A multiplet with no fitting guide stays unidentified and is not counted.
      if (fitting.empty()) continue;
      for (auto& guide : fitting) guide.setMetaValue(GUIDE, "true");
      multiplet.setPeptideIdentifications(fitting);
      ++guided;
    }
    return guided;
  }

  void TransferGuides::detach(ConsensusMap& multiplets)
  {
    for (auto& multiplet : multiplets)
    {
      auto& ids = multiplet.getPeptideIdentifications();
      ids.erase(std::remove_if(ids.begin(), ids.end(), [](const PeptideIdentification& id) { return id.metaValueExists(GUIDE); }), ids.end());
    }
  }
} // namespace Zelvor
