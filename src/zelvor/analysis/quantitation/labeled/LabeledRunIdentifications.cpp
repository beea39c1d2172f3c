// Loading and preparing the identifications of one run.
#include <zelvor/analysis/quantitation/labeled/LabeledQuantWorkflow.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledSpectra.h>

#include <zelvor/analysis/id/IDFilter.h>
#include <zelvor/analysis/id/IDScoreSwitcherAlgorithm.h>
#include <zelvor/analysis/id/PeptideIndexing.h>
#include <zelvor/analysis/id/RepeatedIdentifications.h>
#include <zelvor/analysis/id/SpectrumReferenceFit.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/fasta/FASTAFile.h>
#include <zelvor/format/handlers/IdentificationAndMapFiles.h>

#include <algorithm>

namespace Zelvor
{
  namespace
  {
    // Source-location prefix of fatal lines.
    std::string fatalPrefix(int line) { return std::string(File::basename(__FILE__)) + "(" + std::to_string(line) + "): "; }

    // Strips each peptide hit down to the annotations used later. A key stays if it contains
    // "_score" or "q-value", starts with "Luciphor_global_flr" (rfind at position 0 is a prefix
    // test), or is exactly "target_decoy". "protein_references" stays only when strict is set.
    // Example: with strict false, a hit with keys "xcorr_score", "q-value_pep" and
    // "protein_references" keeps only the first two.
    void pruneHitAnnotations(PeptideIdentificationList& identifications, bool strict)
    {
      for (auto& identification : identifications)
      {
        for (auto& hit : identification.getHits())
        {
          for (const auto& key : hit.getKeys())
          {
            const bool keep = key.find("_score") != std::string::npos || key.find("q-value") != std::string::npos ||
                              key.rfind("Luciphor_global_flr", 0) == 0 || key == "target_decoy" || (strict && key == "protein_references");
            if (!keep) hit.removeMetaValue(key);
          }
        }
      }
    }
  } // namespace

  // Fills protein_ids, peptide_ids, the two modification sets and ms1_spectra for one run. It
  // returns the first status other than OK, and in that case the outputs are left partly filled.
  // The steps run in a fixed order: content and run checks, optional database indexing, score
  // switch and best-hit filter, annotation pruning, then re-pointing the run at spectra_file and
  // renaming it per fraction. Last comes loading the spectra, which the reference checks, CV
  // annotation, reference repair and repeat removal all need.
  LabeledQuantStatus LabeledQuantWorkflow::loadIdentifications(const std::string& id_file, const std::string& spectra_file,
                                                                const std::string& fasta_file, unsigned fraction_group, unsigned fraction,
                                                                std::vector<ProteinIdentification>& protein_ids, PeptideIdentificationList& peptide_ids,
                                                                std::set<std::string>& fixed_modifications,
                                                                std::set<std::string>& variable_modifications, MSExperiment& ms1_spectra)
  {
    IdentificationAndMapFiles::loadIdentifications(id_file, protein_ids, peptide_ids, {FileTypes::IDXML, FileTypes::MZID, FileTypes::IDPARQUET});
    // The predicate is negated, so this is true when no identification carries a hit, and also for
    // an empty list. Five identifications with empty hit lists give INPUT_EMPTY.
    if (std::none_of(peptide_ids.begin(), peptide_ids.end(), [](const PeptideIdentification& id) { return !id.getHits().empty(); }))
    {
      // Like a run without MS1 spectra: an input without content, said as such.
      getThreadLocalLogFatal() << fatalPrefix(__LINE__) << "The identification file " << id_file << " holds no PSM (" << peptide_ids.size()
                               << " peptide identification(s), none with a peptide hit), so " << spectra_file
                               << " has nothing to quantify. Check that the search found peptides and that its results were written to this file."
                               << std::endl;
      return LabeledQuantStatus::INPUT_EMPTY;
    }
    // checkIdRuns_ passes only when there is exactly one protein run, which makes every
    // protein_ids.front() below valid, so it must stay ahead of checkLabelsSearched_.
    if (const LabeledQuantStatus code = checkIdRuns_(protein_ids, id_file); code != LabeledQuantStatus::OK) return code;
    if (const LabeledQuantStatus code = checkLabelsSearched_(protein_ids.front(), id_file); code != LabeledQuantStatus::OK) return code;

    // Without a FASTA path no indexing is done, and the protein references of the identification
    // file are used as read.
    if (!fasta_file.empty())
    {
      PeptideIndexing indexer;
      Param param = indexer.getDefaults();
      // The indexer is set to stay silent about missing decoys and to write protein sequences and
      // descriptions; every other parameter keeps its default.
      param.setValue("missing_decoy_action", "silent");
      param.setValue("write_protein_sequence", "true");
      param.setValue("write_protein_description", "true");
      indexer.setParameters(param);
      FASTAFile database;
      database.readStart(fasta_file);
      const PeptideIndexing::ExitCodes result = indexer.run(database, protein_ids, peptide_ids);
      // Decoy string and prefix flag are recorded before the exit code is judged, so they are
      // recorded even when indexing ends the load with an error status.
      recordDecoyAffix(indexer.getDecoyString(), indexer.isPrefix(), true, id_file);
      // Exit codes map to statuses: no peptide identifications is not an error here, an empty
      // database is INPUT_EMPTY, an unexpected result is NO_RESULT, and any other code is
      // UNEXPECTED_ERROR.
      switch (result)
      {
        case PeptideIndexing::EXECUTION_OK:
        case PeptideIndexing::PEPTIDE_IDS_EMPTY: break;
        case PeptideIndexing::DATABASE_EMPTY: return LabeledQuantStatus::INPUT_EMPTY;
        case PeptideIndexing::UNEXPECTED_RESULT: return LabeledQuantStatus::NO_RESULT;
        default: return LabeledQuantStatus::UNEXPECTED_ERROR;
      }
    }

    // The switch to PEP scores runs before the best-hit filter, so the filter ranks hits by the
    // score type the switch has set.
    if (const LabeledQuantStatus code = checkPepScores_(peptide_ids, id_file); code != LabeledQuantStatus::OK) return code;
    IDFilter::keepBestPeptideHits(peptide_ids, false);

    // The run's fixed and variable modifications are added to the caller's sets; because these are
    // sets, a modification already collected from another run is kept once.
    const auto& search = protein_ids.front().getSearchParameters();
    fixed_modifications.insert(search.fixed_modifications.begin(), search.fixed_modifications.end());
    variable_modifications.insert(search.variable_modifications.begin(), search.variable_modifications.end());

    // Protein references on hits are kept only for 'strictly_unique_peptides' protein
    // quantification.
    pruneHitAnnotations(peptide_ids, options_.protein_quantification == "strictly_unique_peptides");

    // The run names the spectra file given at the same input position.
    ProteinIdentification& run = protein_ids.front();
    std::vector<std::string> run_paths;
    run.getPrimaryMSRunPath(run_paths);
    const std::string reset_note = "\nResetting reference to MS file provided at same input position.";
    // The three warnings only inform: whatever the stored path is, it is replaced by spectra_file
    // below. Paths are compared only by the File::stemName of each.
    if (run_paths.empty())
    {
      getThreadLocalLogWarn() << "MS run path not set in ID file: " << id_file << reset_note << std::endl;
    }
    else if (run_paths.size() > 1)
    {
      getThreadLocalLogWarn() << "Multiple MS files referenced from ID file: " << id_file << reset_note << std::endl;
    }
    else if (File::stemName(run_paths.front()) != File::stemName(File::absolutePath(spectra_file)))
    {
      getThreadLocalLogWarn() << "MS run path referenced from ID file does not match MS file at same input position: " << id_file << reset_note
                              << std::endl;
    }
    run.setPrimaryMSRunPath({spectra_file});

    run.setMetaValue("fraction_group", fraction_group);
    run.setMetaValue("fraction", fraction);
    const std::string old_identifier = run.getIdentifier();
    // Example: identifier "run_A" with fraction group 1 and fraction 3 becomes "run_A_1F3", which
    // keeps runs of the same search in different fractions apart.
    const std::string new_identifier = old_identifier + "_" + std::to_string(fraction_group) + "F" + std::to_string(fraction);
    run.setIdentifier(new_identifier);
    // Peptide identifications are tied to the run by identifier, so each one carrying the old
    // identifier moves to the new one. Any other identifier is left as it is and logs one warning
    // per identification.
    for (auto& identification : peptide_ids)
    {
      if (identification.getIdentifier() == old_identifier) identification.setIdentifier(new_identifier);
      else getThreadLocalLogWarn() << "Peptide ID identifier found not present in the protein ID" << std::endl;
    }

    MSExperiment all_spectra;
    // all_spectra receives every spectrum and ms1_spectra the MS1 spectra. Going by the warning
    // text, a true return means the spectra were re-sorted by retention time.
    if (MS1LabeledSpectra::loadSpectra(File::absolutePath(spectra_file), all_spectra, ms1_spectra, options_.log_type))
    {
      getThreadLocalLogWarn() << "Warning: the spectra of " << spectra_file
                              << " are not in retention-time order; they were sorted by retention time before the detection." << std::endl;
    }
    // An empty run is fatal even when identifications exist, because nothing can be matched to
    // them.
    if (all_spectra.empty())
    {
      getThreadLocalLogFatal() << fatalPrefix(__LINE__) << "The run " << spectra_file
                               << " holds no spectra, so there is nothing to quantify. Check that the file is the converted run." << std::endl;
      return LabeledQuantStatus::INPUT_EMPTY;
    }
    // References are checked against all spectra before the CV annotation, which looks references
    // up in the same spectra and throws on CV conflicts. Identifications of another run are
    // therefore reported as INCOMPATIBLE_INPUT first.
    if (const LabeledQuantStatus code = checkSpectrumReferences_(all_spectra, peptide_ids, id_file, spectra_file); code != LabeledQuantStatus::OK) return code;
    MS1LabeledFAIMS::annotateCompensationVoltages(all_spectra, peptide_ids);

    // This is computed after annotateCompensationVoltages, which itself repairs missing references
    // in FAIMS data or throws. The retention-time repair below therefore only handles
    // identifications still without a reference.
    const bool reference_missing = std::any_of(peptide_ids.begin(), peptide_ids.end(),
                                               [](const PeptideIdentification& id) { return id.getSpectrumReference().empty(); });
    if (reference_missing)
    {
      getThreadLocalLogWarn() << "Warning: Identification file " << id_file
                              << " contains IDs without meta value for the spectrum native id.\nZelvor will try to reannotate them by matching "
                                 "retention times between ID and spectra."
                              << std::endl;
      MS1LabeledSpectra::addMissingSpectrumReferences(all_spectra, peptide_ids);
    }
    // Repeats are resolved last, once references are filled in, because identifications without a
    // reference are not checked for repeats.
    resolveRepeatedIds_(peptide_ids, id_file);
    return LabeledQuantStatus::OK;
  }

  // Decides whether the identifications belong to this run. All fitting is OK; none of the
  // referenced ones found, or most not fitting, is INCOMPATIBLE_INPUT; a minority not fitting only
  // warns. Example: 100 referenced with 100 missing fails, while 100 referenced with 3 unfit warns
  // and continues. The matching summary is logged whenever any identification carries a reference.
  LabeledQuantStatus LabeledQuantWorkflow::checkSpectrumReferences_(const MSExperiment& all_spectra, PeptideIdentificationList& peptide_ids,
                                                                     const std::string& id_file, const std::string& spectra_file) const
  {
    const SpectrumReferenceFit fit = SpectrumReferenceFit::resolve(all_spectra, peptide_ids);
    if (fit.referenced > 0) getThreadLocalLogInfo() << fit.matching.describe(id_file, spectra_file) << std::endl;
    if (fit.unfit() == 0) return LabeledQuantStatus::OK;
    if (fit.missing == fit.referenced)
    {
      getThreadLocalLogFatal() << fatalPrefix(__LINE__) << "None of the " << fit.referenced << " identification(s) in " << id_file
                               << " names a spectrum of " << spectra_file << " (e.g. '" << fit.missing_example
                               << "', sought by native ID, scan number, index and spectrum title): the identifications belong to another run. "
                                  "Pass the identification file of each spectra file at the same input position."
                               << std::endl;
      return LabeledQuantStatus::INCOMPATIBLE_INPUT;
    }
    if (fit.mostUnfit())
    {
      getThreadLocalLogFatal() << fatalPrefix(__LINE__) << fit.describe(id_file, spectra_file) << " " << fit.matching.describe(id_file, spectra_file)
                               << " Most identifications do not fit the run, so they belong to another run. Pass the identification file of each "
                                  "spectra file at the same input position."
                               << std::endl;
      return LabeledQuantStatus::INCOMPATIBLE_INPUT;
    }
    getThreadLocalLogWarn() << "Warning: " << fit.describe(id_file, spectra_file)
                            << " They are quantified only where they fall on a multiplet by their own m/z and retention time." << std::endl;
    return LabeledQuantStatus::OK;
  }

  // Requires exactly one protein run. A missing spectra file path only warns, since
  // loadIdentifications overwrites the path with the spectra file anyway. Several paths mean
  // merged runs and give INCOMPATIBLE_INPUT.
  LabeledQuantStatus LabeledQuantWorkflow::checkIdRuns_(const std::vector<ProteinIdentification>& protein_ids, const std::string& id_file) const
  {
    if (protein_ids.size() != 1)
    {
      getThreadLocalLogFatal() << fatalPrefix(__LINE__) << "Exactly one protein identification run must be annotated in " << id_file << std::endl;
      return LabeledQuantStatus::INCOMPATIBLE_INPUT;
    }
    std::vector<std::string> paths;
    protein_ids.front().getPrimaryMSRunPath(paths);
    if (paths.empty())
    {
      getThreadLocalLogWarn() << "Warning: No spectra file origin annotated in ID file. This can lead to errors or unexpected behaviour later: "
                              << id_file << std::endl;
    }
    else if (paths.size() > 1)
    {
      getThreadLocalLogFatal() << fatalPrefix(__LINE__) << "HeavyLightQuant does not support merged ID runs. ID file: " << id_file << std::endl;
      return LabeledQuantStatus::INCOMPATIBLE_INPUT;
    }
    return LabeledQuantStatus::OK;
  }

  // Verifies that each label's long name appears among the searched modifications. Names are cut
  // at the first " (", so "Label:13C(6)15N(2) (K)" compares as "Label:13C(6)15N(2)". A name
  // without " (" is kept whole because find returns npos. Having no labels leaves nothing to
  // check, and having no recorded modifications only warns.
  LabeledQuantStatus LabeledQuantWorkflow::checkLabelsSearched_(const ProteinIdentification& run, const std::string& id_file) const
  {
    if (channels_.labelLongNames().empty()) return LabeledQuantStatus::OK;
    const auto& search = run.getSearchParameters();
    std::set<std::string> searched;
    for (const auto* list : {&search.fixed_modifications, &search.variable_modifications})
    {
      for (const auto& name : *list) searched.insert(name.substr(0, name.find(" (")));
    }
    if (searched.empty())
    {
      getThreadLocalLogWarn() << "Warning: " << id_file
                              << " records no search modifications, so it cannot be verified that the labels were searched as modifications. If "
                                 "they were not, the labeled channels are unidentified and most multiplets will be reported as quant/ID conflicts."
                              << std::endl;
      return LabeledQuantStatus::OK;
    }
    std::string missing;
    for (const auto& [short_name, long_name] : channels_.labelLongNames())
    {
      if (searched.count(long_name) > 0) continue;
      // Missing labels are joined as 'short = long' pairs separated by commas, e.g. 'Lys8 =
      // Label:13C(6)15N(2), Arg10 = Label:13C(6)15N(4)'.
      missing += (missing.empty() ? "" : ", ") + short_name + " = " + long_name;
    }
    if (missing.empty()) return LabeledQuantStatus::OK;
    const std::string message =
      "The search parameters of " + id_file + " do not contain the modification(s) implied by '-labels " + channels_.labels() + "': " + missing +
      ". Without them the MS2 spectra of the labeled channels stay unidentified and the observed mass shifts cannot be reconciled with the peptide "
      "sequences, so most multiplets end up as conflicts. Search with the labels as variable modifications (e.g. 'Label:13C(6)15N(2) (K)' and "
      "'Label:13C(6)15N(4) (R)' for Lys8/Arg10).";
    // '-force' turns the missing-label failure into a warning and lets the load go on.
    if (options_.force)
    {
      getThreadLocalLogWarn() << "Warning: " << message << " Continuing because of '-force'." << std::endl;
      return LabeledQuantStatus::OK;
    }
    getThreadLocalLogFatal() << fatalPrefix(__LINE__) << message << " Use '-force' to run anyway." << std::endl;
    return LabeledQuantStatus::INCOMPATIBLE_INPUT;
  }

  // Switches every peptide identification to the PEP score type. Only a MissingInformation
  // exception becomes INCOMPATIBLE_INPUT; any other exception leaves the method, and the counter
  // is not read afterwards.
  LabeledQuantStatus LabeledQuantWorkflow::checkPepScores_(PeptideIdentificationList& peptide_ids, const std::string& id_file) const
  {
    std::size_t counter = 0;
    try
    {
      IDScoreSwitcherAlgorithm::switchToGeneralScoreType(peptide_ids, IDScoreSwitcherAlgorithm::ScoreType::PEP, counter);
    }
    catch (const Exception::MissingInformation&)
    {
      getThreadLocalLogFatal() << fatalPrefix(__LINE__)
                               << "HeavyLightQuant expects a Posterior Error Probability score in all Peptide IDs. ID file: " << id_file << std::endl;
      return LabeledQuantStatus::INCOMPATIBLE_INPUT;
    }
    return LabeledQuantStatus::OK;
  }

  // Reduces repeated identifications to one per (spectrum, peptidoform, charge) and logs the four
  // counts of the result. It never fails the load, and groups whose score direction disagrees stay
  // unreduced.
  void LabeledQuantWorkflow::resolveRepeatedIds_(PeptideIdentificationList& peptide_ids, const std::string& id_file) const
  {
    const auto result = RepeatedIdentifications::reduceToOnePerSpectrum(peptide_ids);
    if (result.removed > 0)
    {
      getThreadLocalLogWarn() << "Warning: " << result.removed << " identification(s) in " << id_file
                              << " repeat a (spectrum, peptidoform, charge) already claimed by another identification, e.g. " << result.example
                              << ".\nKept the best-scoring one of each group; the others would have counted the same measurement more than once. To "
                                 "control this upstream, pass the results of one search engine rather than concatenating those of several."
                              << std::endl;
    }
    if (result.undecided > 0)
    {
      getThreadLocalLogWarn() << "Warning: " << result.undecided << " group(s) of repeated identifications in " << id_file
                              << " disagree on whether a higher score is better, so no best one could be chosen. They were left as they are and "
                                 "will be counted more than once."
                              << std::endl;
    }
    if (result.unreferenced > 0)
    {
      getThreadLocalLogInfo() << result.unreferenced << " identification(s) in " << id_file
                              << " carry no spectrum reference and were therefore not checked for repeats." << std::endl;
    }
    if (result.chimeric > 0)
    {
      getThreadLocalLogInfo() << result.chimeric << " spectra in " << id_file
                              << " carry more than one identification naming different peptidoforms (a chimeric spectrum, or search engines that "
                                 "disagree). Each is quantified separately."
                              << std::endl;
    }
  }
} // namespace Zelvor
