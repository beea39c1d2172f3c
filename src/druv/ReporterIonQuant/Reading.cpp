// ReporterIonQuant: reading one input pair, filtering its identifications and grouping them by spectrum.
#include "DRUVReporterIonQuant.h"

#include <zelvor/analysis/id/IDConflictResolverAlgorithm.h>
#include <zelvor/analysis/id/IDFilter.h>
#include <zelvor/analysis/id/IDMergerAlgorithm.h>
#include <zelvor/analysis/id/SpectrumReferenceFit.h>
#include <zelvor/analysis/quantitation/ScoreThresholdFilter.h>
#include <zelvor/analysis/quantitation/SpectrumIdentificationGroups.h>
#include <zelvor/base/Exception.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/bruker/BrukerTimsFile.h>
#include <zelvor/format/handlers/IdentificationAndMapFiles.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/format/mzxml/MzXMLFile.h>
#include <zelvor/format/thermo/ThermoRawFile.h>

#include <algorithm>
#include <cmath>

namespace Zelvor
{
  // Delegates to ScoreThresholdFilter, which keeps only the protein hits that reach the threshold
  // in every run.
  void DRUVReporterIonQuant::filterProteinHitsByScore_(std::vector<ProteinIdentification>& runs, double threshold)
  {
    ScoreThresholdFilter::keepProteinHitsReaching(runs, threshold);
  }

  // The reader is chosen by the detected file type. Any other type throws FileNotReadable.
  void DRUVReporterIonQuant::loadSpectra_(const std::string& path, MSExperiment& spectra) const
  {
    const FileTypes::Type type = FileHandler::getType(path);
    // A Bruker .d that is not in TSF format is read with MS1 centroiding at 5 ppm in m/z and 3 %
    // in ion mobility. A TSF .d falls through to the plain reader in the switch.
    if (type == FileTypes::BRUKER_D && BrukerTimsFile::detectFormat(path) != BrukerTimsFile::Format::TSF)
    {
      BrukerTimsFile reader;
      reader.setLogType(log_type_);
      BrukerTimsFile::Config config;
      config.ms1_centroid_mz_ppm = 5.0f;
      config.ms1_centroid_im_pct = 3.0f;
      reader.load(path, spectra, config);
      // Only this Bruker path refreshes the experiment's ranges after loading.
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
      case FileTypes::MZXML:
      {
        MzXMLFile mzxml;
        mzxml.setLogType(log_type_);
        mzxml.load(path, spectra);
        return;
      }
      case FileTypes::RAW: ThermoRawFile().load(path, spectra); return;
      // Reached only for TSF-format .d folders, because every other .d returned above.
      case FileTypes::BRUKER_D: BrukerTimsFile().load(path, spectra); return;
      default:
        throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                         "spectra must be mzML, mzXML, Bruker .d or Thermo .raw files");
    }
  }

  // Logs each kind of conflict left by reduceToOnePerSpectrum, and only when its count is
  // non-zero. Missing spectrum references are logged as info; the other three kinds are warnings.
  void DRUVReporterIonQuant::reportUnresolved_(const std::string& name,
                                               const IDConflictResolverAlgorithm::UnresolvedIdentifications& unresolved) const
  {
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
  }

  // Checks each run's fixed and variable modifications for the kit's label and warns once per run
  // that has neither. Returns true if any run lacks the label. An empty runs vector returns false.
  bool DRUVReporterIonQuant::warnUnlabelledSearch_(const std::string& id_path, const std::vector<ProteinIdentification>& runs,
                                                   const IsobaricQuantitationMethod& method) const
  {
    bool unlabelled = false;
    for (const auto& run : runs)
    {
      const auto& search = run.getSearchParameters();
      if (method.isLabelSearched(search.fixed_modifications) || method.isLabelSearched(search.variable_modifications)) continue;
      unlabelled = true;
      getThreadLocalLogWarn() << "Warning: the search of " << id_path << " (run '" << run.getIdentifier() << "') did not include '"
                              << method.getLabelModification() << "', the modification of the kit '" << method.getMethodName()
                              << "', among its fixed or variable modifications. Its peptide masses then lack the reagent, so the "
                                 "identifications are likely wrong or of unlabelled peptides. Search with '"
                              << method.getLabelModification() << "' on K and the peptide N-terminus, or choose the kit with '-type'."
                              << std::endl;
    }
    return unlabelled;
  }

  // Throws INPUT_EMPTY unless some spectrum has MS level 2 or higher. The message separates an
  // empty file from a file whose spectra are all below level 2.
  void DRUVReporterIonQuant::checkSpectraPresent_(const IsobaricFileState& file) const
  {
    const auto fragment = [](const MSSpectrum& s) { return s.getMSLevel() >= 2; };
    if (std::any_of(file.spectra.begin(), file.spectra.end(), fragment)) return;
    // The "only N MS1 spectra" count is the full spectrum count, since no spectrum reached level
    // 2.
    const std::string held = file.spectra.empty() ? "no spectra" : "no MS2 spectra (only " + std::to_string(file.spectra.size()) + " MS1 spectra)";
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, INPUT_EMPTY,
                      "Error: the run " + file.spectra_path + " holds " + held +
                      ", so there is nothing to quantify. Check that the file is the converted run with its fragment spectra.");
  }

  void DRUVReporterIonQuant::warnPurityWithoutMs1_(const IsobaricFileState& file, const IsobaricQuantSettings& settings) const
  {
    // MS2 data take the precursor purity from MS1, MS3 data only with 'calculate_id_purity'.
    if (file.has_ms3 && !settings.calculate_id_purity) return;
    // Any single MS1 spectrum is enough to compute purities, so the warning appears only when
    // there is none.
    if (std::any_of(file.spectra.begin(), file.spectra.end(), [](const MSSpectrum& s) { return s.getMSLevel() == 1; })) return;
    getThreadLocalLogWarn() << "Warning: the run " << file.spectra_path << " holds no MS1 spectra, so the precursor purity"
                            << (file.has_ms3 ? " that 'calculate_id_purity' asks for" : "")
                            << " cannot be computed; its features carry no 'precursor_purity'." << std::endl;
  }

  // Resolves how the identifications' spectrum references fit the run. It throws when most do not
  // fit and otherwise only warns. The reagent-based explanation is set only for an unlabelled
  // search; otherwise it is left default.
  void DRUVReporterIonQuant::checkSpectrumReferences_(const IsobaricFileState& file, PeptideIdentificationList& peptides,
                                                      const IsobaricQuantitationMethod& method, bool unlabelled_search) const
  {
    // Without the reagent among the search's modifications: whether the precursors are the peptides with it.
    SpectrumReferenceFit::Explanation with_reagent;
    if (unlabelled_search)
    {
      with_reagent = [&method](const Precursor& precursor, const PeptideIdentification& id) {
        // An identification without hits has no sequence to relabel, so it is never counted as
        // explained by the reagent.
        if (id.getHits().empty()) return false;
        // The copy keeps the caller's identification unchanged; only the copy's first hit gets the
        // labelled sequence.
        PeptideIdentification labelled = id;
        labelled.getHits().front().setSequence(method.withLabel(id.getHits().front().getSequence()));
        return SpectrumReferenceFit::precursorFits(precursor, labelled);
      };
    }
    const SpectrumReferenceFit fit = SpectrumReferenceFit::resolve(file.spectra, peptides, with_reagent);
    if (fit.referenced > 0) getThreadLocalLogInfo() << fit.matching.describe(file.id_path, file.spectra_path) << std::endl;
    // When every reference fits, nothing more is reported beyond the matching summary.
    if (fit.unfit() == 0) return;
    if (fit.mostUnfit())
    {
      const std::string cause =
        unlabelled_search && 2 * fit.other_precursor_explained > fit.unfit()
          ? " Most identifications name spectra whose precursor m/z is their peptide's with the reagent, and the search did not include '" +
              method.getLabelModification() + "': the peptides lack the reagent's mass. Search again with '" + method.getLabelModification() +
              "' on K and the peptide N-terminus, or choose the kit with '-type'."
          : " Most identifications do not fit the run, so they belong to another run. Check that the identification and spectrum files "
            "are given in matching order and that the spectra file is the one that was searched.";
      throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, INCOMPATIBLE_INPUT,
                        "Error: " + fit.describe(file.id_path, file.spectra_path) + " " + fit.matching.describe(file.id_path, file.spectra_path) + cause);
    }
    getThreadLocalLogWarn() << "Warning: " << fit.describe(file.id_path, file.spectra_path)
                            << " Those naming no MS2 spectrum of the run go to the unassigned identifications; those naming an MS2 "
                               "spectrum of another precursor are quantified on the spectrum they name."
                            << std::endl;
  }

  // Prepares one input pair: load and check the spectra, index the MS2 spectra, load and check the
  // identifications, filter them and reduce them to one per spectrum, and group them by spectrum.
  // It then sizes the per-group state that quantification fills and closeFile_ consumes.
  void DRUVReporterIonQuant::readAndGroup_(IsobaricFileState& file, const IsobaricQuantSettings& settings, IDMergerAlgorithm& merger,
                                           ConsensusMap& merged) const
  {
    loadSpectra_(file.spectra_path, file.spectra);
    checkSpectraPresent_(file);
    // Reporter extraction and purities search peaks by m/z.
    for (auto& spectrum : file.spectra) spectrum.sortByPosition();

    // ms2_index maps native ID to position in file.spectra. If native IDs repeat, the later
    // spectrum overwrites the earlier one.
    file.ms2_index.clear();
    file.has_ms3 = false;
    for (std::size_t i = 0; i < file.spectra.size(); ++i)
    {
      const unsigned level = file.spectra[i].getMSLevel();
      if (level == 2) file.ms2_index[file.spectra[i].getNativeID()] = i;
      else if (level == 3) file.has_ms3 = true;
    }
    if (file.has_ms3) getThreadLocalLogInfo() << "Found MS3 spectra. Assuming TMT SPS-MS3 workflow." << std::endl;
    warnPurityWithoutMs1_(file, settings);

    std::vector<ProteinIdentification> proteins;
    PeptideIdentificationList peptides;
    // Only idXML, mzIdentML and idParquet identification files are accepted.
    IdentificationAndMapFiles::loadIdentifications(file.id_path, proteins, peptides,
                                                   {FileTypes::IDXML, FileTypes::MZID, FileTypes::IDPARQUET});

    const bool unlabelled = warnUnlabelledSearch_(file.id_path, proteins, *settings.method);
    checkSpectrumReferences_(file, peptides, *settings.method, unlabelled);

    // A NaN option value disables the matching filter below.
    const double protein_score = getDoubleOption_("protein_score");
    const double psm_score = getDoubleOption_("psm_score");
    for (const auto& run : proteins)
    {
      // Hit counts and the score range are taken before any filtering. The range is widened from
      // whatever protein_score_low and protein_score_high already hold.
      file.protein_hits_read += run.getHits().size();
      for (const auto& hit : run.getHits())
      {
        file.protein_score_low = std::min(file.protein_score_low, hit.getScore());
        file.protein_score_high = std::max(file.protein_score_high, hit.getScore());
      }
    }
    if (!std::isnan(protein_score))
    {
      getThreadLocalLogInfo() << "Filtering by protein score (better than " << protein_score << ")..." << std::endl;
      filterProteinHitsByScore_(proteins, protein_score);
      // Without these references the filtered proteins cannot come back through inference; peptides left
      // without a protein go with 'delete_unreferenced_peptide_hits'.
      IDFilter::removeDanglingProteinReferences(proteins, peptides, getFlag_("delete_unreferenced_peptide_hits"));
    }
    if (!std::isnan(psm_score))
    {
      getThreadLocalLogInfo() << "Filtering by PSM score (better than " << psm_score << ")..." << std::endl;
      IDFilter::filterHitsByScore(peptides, psm_score);
    }
    // Each identification's hits are sorted before conflict reduction, which keeps the
    // best-scoring identification of each repeated group.
    for (auto& id : peptides) id.sort();
    reportUnresolved_(file.id_path, IDConflictResolverAlgorithm::reduceToOnePerSpectrum(peptides));

    // Counted after filtering, so protein_hits_read minus protein_hits_kept is the number of hits
    // filtered out.
    for (const auto& run : proteins) file.protein_hits_kept += run.getHits().size();
    // Only the protein runs go to the merger. The peptides stay here to be grouped by spectrum.
    merger.insertRuns(std::move(proteins), PeptideIdentificationList());

    SpectrumIdentificationGroups grouped = SpectrumIdentificationGroups::build(std::move(peptides));
    // Returns the number of spectra whose identifications have scores that cannot be compared.
    // Those spectra are warned about below.
    const std::size_t incomparable = grouped.sortAllByBestTargetHit();
    const IsobaricSpectrumQuantifier quantifier(settings);
    // Identifications without a spectrum reference are stamped with this run's file index and held
    // in file.unassigned. closeFile_ later moves them into merged.
    for (auto& id : grouped.without_reference)
    {
      quantifier.stamp(id, file.file_index);
      file.unassigned.push_back(std::move(id));
    }
    file.groups = std::move(grouped.groups);
    file.group_references = std::move(grouped.references);

    if (incomparable > 0)
    {
      getThreadLocalLogWarn() << "Warning: " << incomparable << " spectra in " << file.id_path
                              << " carry identifications with different score types or orientations, so their scores cannot be "
                                 "compared. Each is credited to the first of its identifications in the file that survives "
                                 "filtering."
                              << std::endl;
    }

    // Each channel gets one ChannelQC, holding one zeroed m/z delta per group. file_map gets one
    // consensus feature per group, so group i and feature i line up.
    file.channel_stats.assign(settings.method->getNumberOfChannels(), ChannelQC());
    for (auto& stats : file.channel_stats) stats.mz_deltas.assign(file.groups.size(), 0.0);
    file.file_map.resize(file.groups.size());
    // Adds this run's channels to merged. closeFile_ reads merged's column headers by key when
    // normalizing.
    settings.extractor->registerChannelsInOutputMap(merged, file.spectra_path);
  }
} // namespace Zelvor
