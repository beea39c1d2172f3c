// ReporterIonQuant: reading one input pair, filtering its identifications and grouping them by spectrum.
#include "DRUVReporterIonQuant.h"

#include <zelvor/analysis/id/IDConflictResolverAlgorithm.h>
#include <zelvor/analysis/id/IDFilter.h>
#include <zelvor/analysis/id/IDMergerAlgorithm.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/FileHandler.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/bruker/BrukerTimsFile.h>
#include <zelvor/format/handlers/IdentificationAndMapFiles.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/format/thermo/ThermoRawFile.h>

#include <algorithm>
#include <cmath>

namespace Zelvor
{
  bool DRUVReporterIonQuant::BestTargetHitOrder::operator()(const PeptideIdentification& a, const PeptideIdentification& b) const
  {
    auto target = [](const PeptideIdentification& id) -> const PeptideHit* {
      for (const auto& hit : id.getHits())
        if (!hit.isDecoy()) return &hit;
      return nullptr;
    };
    const PeptideHit* ta = target(a);
    const PeptideHit* tb = target(b);
    if (!ta) return false;
    if (!tb) return true;
    return higher_better ? ta->getScore() > tb->getScore() : ta->getScore() < tb->getScore();
  }

  void DRUVReporterIonQuant::filterProteinHitsByScore_(std::vector<ProteinIdentification>& runs, double threshold)
  {
    for (auto& run : runs)
    {
      const bool higher = run.isHigherScoreBetter();
      auto& hits = run.getHits();
      hits.erase(std::remove_if(hits.begin(), hits.end(),
                                [&](const ProteinHit& hit) {
                                  const double s = hit.getScore();
                                  if (std::isnan(s)) return true;
                                  return !(s == threshold || (higher ? s > threshold : s < threshold));
                                }),
                 hits.end());
    }
  }

  bool DRUVReporterIonQuant::sortGroupByBestTargetHit_(PeptideIdentificationList& group)
  {
    if (group.empty()) return true;
    const PeptideIdentification* reference = nullptr;
    for (const auto& id : group)
    {
      if (id.getHits().empty()) continue;
      if (!reference)
      {
        reference = &id;
        continue;
      }
      if (id.getScoreType() != reference->getScoreType() || id.isHigherScoreBetter() != reference->isHigherScoreBetter()) return false;
    }
    if (!reference) return true;
    std::stable_sort(group.begin(), group.end(), BestTargetHitOrder{reference->isHigherScoreBetter()});
    return true;
  }

  void DRUVReporterIonQuant::loadSpectra_(const std::string& path, MSExperiment& spectra) const
  {
    const FileTypes::Type type = FileHandler::getType(path);
    if (type == FileTypes::BRUKER_D && BrukerTimsFile::detectFormat(path) != BrukerTimsFile::Format::TSF)
    {
      BrukerTimsFile reader;
      reader.setLogType(log_type_);
      BrukerTimsFile::Config config;
      config.ms1_centroid_mz_ppm = 5.0f;
      config.ms1_centroid_im_pct = 3.0f;
      reader.load(path, spectra, config);
      spectra.updateRanges();
      return;
    }
    switch (type)
    {
      case FileTypes::MZML:
      {
        MzMLFile mzml;
        mzml.setLogType(log_type_);
        mzml.load(path, spectra);
        return;
      }
      case FileTypes::RAW: ThermoRawFile().load(path, spectra); return;
      case FileTypes::BRUKER_D: BrukerTimsFile().load(path, spectra); return;
      default:
        throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                         "spectra must be mzML, Bruker .d or Thermo .raw files");
    }
  }

  void DRUVReporterIonQuant::stampIdentification_(PeptideIdentification& id, std::uint64_t file_index) const
  {
    id.setIdentifier(run_identifier_);
    id.setMetaValue(ID_MERGE_INDEX, static_cast<unsigned long long>(file_index));
  }

  void DRUVReporterIonQuant::readAndGroup_(FileState& file, const RunSettings& settings, IDMergerAlgorithm& merger,
                                           ConsensusMap& merged) const
  {
    loadSpectra_(file.spectra_path, file.spectra);
    // Reporter extraction and purities search peaks by m/z.
    for (auto& spectrum : file.spectra) spectrum.sortByPosition();

    file.ms2_index.clear();
    file.has_ms3 = false;
    for (std::size_t i = 0; i < file.spectra.size(); ++i)
    {
      const unsigned level = file.spectra[i].getMSLevel();
      if (level == 2) file.ms2_index[file.spectra[i].getNativeID()] = i;
      else if (level == 3) file.has_ms3 = true;
    }
    if (file.has_ms3) getThreadLocalLogInfo() << "Found MS3 spectra. Assuming TMT SPS-MS3 workflow." << std::endl;

    std::vector<ProteinIdentification> proteins;
    PeptideIdentificationList peptides;
    IdentificationAndMapFiles::loadIdentifications(file.id_path, proteins, peptides,
                                                   {FileTypes::IDXML, FileTypes::MZID, FileTypes::IDPARQUET});

    const double protein_score = getDoubleOption_("protein_score");
    const double psm_score = getDoubleOption_("psm_score");
    if (!std::isnan(protein_score))
    {
      getThreadLocalLogInfo() << "Filtering by protein score (better than " << protein_score << ")..." << std::endl;
      filterProteinHitsByScore_(proteins, protein_score);
    }
    if (!std::isnan(psm_score))
    {
      getThreadLocalLogInfo() << "Filtering by PSM score (better than " << psm_score << ")..." << std::endl;
      IDFilter::filterHitsByScore(peptides, psm_score);
    }
    for (auto& id : peptides) id.sort();

    const auto unresolved = IDConflictResolverAlgorithm::reduceToOnePerSpectrum(peptides);
    const std::string& name = file.id_path;
    if (unresolved.removed_repeats > 0)
    {
      getThreadLocalLogWarn() << "Warning: " << unresolved.removed_repeats << " identification(s) in " << name
                              << " repeat a (spectrum, peptidoform, charge) already claimed by another identification, e.g. "
                              << unresolved.example
                              << ".\nKept the best-scoring one of each group; the others would have counted the same match more "
                                 "than once. To control this upstream, pass the results of one search engine rather than "
                                 "concatenating those of several."
                              << std::endl;
    }
    if (unresolved.orientation_conflicts > 0)
    {
      getThreadLocalLogWarn() << "Warning: " << unresolved.orientation_conflicts << " group(s) of repeated identifications in " << name
                              << " disagree on whether a higher score is better, so no best one could be chosen. They were left "
                                 "as they are."
                              << std::endl;
    }
    if (unresolved.without_reference > 0)
    {
      getThreadLocalLogInfo() << unresolved.without_reference << " identification(s) in " << name
                              << " carry no spectrum reference and were therefore not checked for repeats. They cannot be "
                                 "quantified and are kept as unassigned identifications."
                              << std::endl;
    }
    if (unresolved.differing_spectra > 0)
    {
      getThreadLocalLogWarn() << "Warning: " << unresolved.differing_spectra << " spectra in " << name
                              << " carry identifications that differ in peptidoform or charge (a chimeric spectrum, or search "
                                 "engines that disagree). Each such spectrum is quantified once and credited to its best-scoring "
                                 "identification that survives filtering; the others are moved to the unassigned identifications."
                              << std::endl;
    }

    merger.insertRuns(std::move(proteins), PeptideIdentificationList());

    std::unordered_map<std::string, std::size_t> group_of;
    group_of.reserve(peptides.size());
    for (auto& id : peptides)
    {
      const std::string reference = id.getSpectrumReference();
      if (reference.empty())
      {
        stampIdentification_(id, file.file_index);
        file.unassigned.push_back(std::move(id));
        continue;
      }
      auto [it, inserted] = group_of.emplace(reference, file.groups.size());
      if (inserted)
      {
        file.groups.emplace_back();
        file.group_references.push_back(reference);
      }
      file.groups[it->second].push_back(std::move(id));
    }
    peptides.clear();

    std::size_t incomparable = 0;
    for (auto& group : file.groups)
    {
      if (group.size() > 1 && !sortGroupByBestTargetHit_(group)) ++incomparable;
    }
    if (incomparable > 0)
    {
      getThreadLocalLogWarn() << "Warning: " << incomparable << " spectra in " << name
                              << " carry identifications with different score types or orientations, so their scores cannot be "
                                 "compared. Each is credited to the first of its identifications in the file that survives "
                                 "filtering."
                              << std::endl;
    }

    file.channel_stats.assign(settings.method->getNumberOfChannels(), ChannelQC());
    for (auto& stats : file.channel_stats) stats.mz_deltas.assign(file.groups.size(), 0.0);
    file.file_map.resize(file.groups.size());
    settings.extractor->registerChannelsInOutputMap(merged, file.spectra_path);
  }
} // namespace Zelvor
