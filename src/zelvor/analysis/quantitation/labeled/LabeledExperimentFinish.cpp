// The experiment after its fractions: final annotations, merged identification run,
// protein inference under FDR control, peptide and protein abundances, channel ratios and the outputs
// (QPX directory, consensusXML, mzTab).
#include <zelvor/analysis/quantitation/labeled/LabeledQuantWorkflow.h>

#include <zelvor/analysis/id/BasicProteinInferenceAlgorithm.h>
#include <zelvor/analysis/id/BayesianProteinInferenceAlgorithm.h>
#include <zelvor/analysis/id/ConsensusMapMergerAlgorithm.h>
#include <zelvor/analysis/id/FalseDiscoveryRate.h>
#include <zelvor/analysis/id/IDConflictResolverAlgorithm.h>
#include <zelvor/analysis/id/IDFilter.h>
#include <zelvor/analysis/quantitation/MS1LabeledRatioQuantifier.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabelKeys.h>
#include <zelvor/analysis/quantitation/labeled/TargetedEvidenceFilter.h>
#include <zelvor/analysis/quantitation/PeptideAndProteinQuant.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/handlers/IdentificationAndMapFiles.h>
#include <zelvor/format/mztab/MzTabFile.h>
#include <zelvor/format/qpx/QPXCollectionExport.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/MS1LabelState.h>

#include <algorithm>
#include <map>

namespace Zelvor
{
  namespace
  {
    // Brings the indistinguishable-protein groups and the protein groups back in line with the
    // run's current hits. It is called after each step that removes protein hits.
    void updateGroups(ProteinIdentification& run)
    {
      IDFilter::updateProteinGroups(run.getIndistinguishableProteins(), run.getHits());
      IDFilter::updateProteinGroups(run.getProteinGroups(), run.getHits());
    }

    // Visits every feature's identification list and then the map's unassigned identifications, so
    // a filter reaches every identification of the map.
    template <typename Function>
    void forEachIdList(ConsensusMap& map, Function function)
    {
      for (auto& feature : map) function(feature.getPeptideIdentifications());
      function(map.getUnassignedPeptideIdentifications());
    }
  } // namespace

  // The map holds the merged fractions of the whole experiment. The steps run in a fixed order:
  // annotations, protein inference with FDR filtering, abundances, ratios. A map with no
  // multiplets and a map with no ratio both return NO_RESULT. Inference may return its own status
  // or throw.
  LabeledQuantStatus LabeledQuantWorkflow::quantifyExperiment(ConsensusMap& map, const std::set<std::string>& fixed_modifications)
  {
    // Final annotations of the map.
    map.setExperimentType("labeled_MS1");
    std::vector<std::string> run_paths;
    // The column headers are visited in key order, so the run paths follow the column indices.
    for (const auto& [index, header] : map.getColumnHeaders()) run_paths.push_back(header.filename);
    map.setPrimaryMSRunPath(run_paths);
    map.sortByPosition();
    map.sortPeptideIdentificationsByMapIndex();
    // The return value is the number of (file, channel) columns that found no design row; these
    // columns are only warned about.
    const std::size_t unmatched = design_.annotateColumnHeaders(map);
    if (unmatched > 0)
    {
      getThreadLocalLogWarn() << unmatched << " of " << map.getColumnHeaders().size()
                              << " (file, channel) column(s) have no matching row in the experimental design." << std::endl;
    }
    // Checked before inference so that an empty map ends with a clear message instead of an
    // inference error.
    if (map.empty())
    {
      getThreadLocalLogFatal() << File::basename(__FILE__) << "(" << __LINE__ << "): "
                               << "No identified multiplet was quantified in any run. Check that the labels were searched as modifications and "
                                  "that the identifications and spectra belong together."
                               << std::endl;
      return LabeledQuantStatus::NO_RESULT;
    }

    // Protein inference and the clean-up of the identifications.
    const LabeledQuantStatus code = inferProteinGroups_(map, fixed_modifications);
    if (code != LabeledQuantStatus::OK) return code;
    // Inference has filtered the hits, so proteins no longer referenced are dropped before
    // conflicting identifications are resolved per feature.
    IDFilter::removeUnreferencedProteins(map, true);
    IDConflictResolverAlgorithm::resolve(map, false);
    for (auto& feature : map)
    {
      const auto& ids = feature.getPeptideIdentifications();
      if (ids.empty() || ids.front().getHits().empty()) continue;
      const PeptideHit& hit = ids.front().getHits().front();
      // After conflict resolution, the label state keys present on the best hit of the feature's
      // first identification are copied onto the feature. Features without identifications or hits
      // get none.
      for (const auto& key : MS1LabelState::keys())
      {
        if (hit.metaValueExists(key)) feature.setMetaValue(key, hit.getMetaValue(key));
      }
    }

    // Abundances.
    const Param abundance_parameters = options_.parameters.copy("ProteinQuantification:", true);
    debug_("Parameters passed to PeptideAndProteinQuant algorithm", abundance_parameters, 3);
    PeptideAndProteinQuant quantifier;
    quantifier.setParameters(abundance_parameters);
    // Incomplete multiplets, judged against the channel count, are taken out only while the
    // quantifier reads its data and are put back right after. Abundances therefore use complete
    // multiplets, while the map keeps all of them for ratios and outputs.
    auto removed = TargetedEvidenceFilter::removeIncomplete(map, channels_.channelCount());
    quantifier.readQuantData(map, design_);
    TargetedEvidenceFilter::restore(map, removed);
    quantifier.quantifyPeptides(PeptideIdentificationList());
    // There is always a first run, because inferProteinGroups_ adds an empty one when the merge
    // leaves none.
    ProteinIdentification& protein_run = map.getProteinIdentifications().front();
    // Inference either annotates groups or, for strictly unique peptides, fills them with
    // singletons. An empty list here means neither took place.
    if (protein_run.getIndistinguishableProteins().empty())
    {
      throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "No information on indistinguishable protein groups found.");
    }
    quantifier.quantifyProteins(protein_run);
    if (quantifier.getProteinResults().empty()) getThreadLocalLogWarn() << "Warning: No proteins were quantified." << std::endl;
    PeptideAndProteinQuant::annotateQuantificationsToProteins(quantifier.getProteinResults(), protein_run, false);

    // Channel ratios.
    MS1LabeledRatioQuantifier ratios;
    const Param ratio_parameters = options_.parameters.copy("ratios:", true);
    debug_("Parameters passed to MS1LabeledRatioQuantifier", ratio_parameters, 3);
    ratios.setParameters(ratio_parameters);
    ratios.quantifyRatios(map, design_, protein_run);
    // Without a single peptide ratio there is nothing to report, so the workflow stops before the
    // IDs are made unique.
    if (ratios.getPeptideRatios().empty())
    {
      getThreadLocalLogFatal() << File::basename(__FILE__) << "(" << __LINE__ << "): "
                               << "No multiplet was quantified by a ratio: in every quantified multiplet the channels other than the reference "
                                  "channel are absent. Check '-labels " << channels_.labels()
                               << "' against the labels of the samples and of the search (see the warnings above)." << std::endl;
      return LabeledQuantStatus::NO_RESULT;
    }
    // These keys are run-level working annotations and are removed before the map is returned for
    // output.
    for (auto& feature : map)
    {
      for (const auto* key : {&MS1LabelKeys::TARGETED_RUNS, &MS1LabelKeys::REQUANTIFIED_RUNS, &MS1LabelKeys::REQUANTIFIED_LABELS})
      {
        feature.removeMetaValue(*key);
      }
    }

    // Merged runs may share ids; conflicts are resolved first and any ids still missing are
    // assigned after.
    map.resolveUniqueIdConflicts();
    map.ensureUniqueId();
    return LabeledQuantStatus::OK;
  }

  // Merges all identification runs into one, infers protein groups, then applies protein and PSM
  // FDR. Proteins and groups are then brought in line with the surviving hits. Throws
  // MissingInformation when no protein survives. Coverage and modifications are computed on what
  // remains.
  LabeledQuantStatus LabeledQuantWorkflow::inferProteinGroups_(ConsensusMap& map, const std::set<std::string>& fixed_modifications)
  {
    const std::string& protein_quantification = options_.protein_quantification;
    // Both flags come from one option string, so at most one is true. The later test
    // "strictly_unique && !shared" is therefore the same as strictly_unique.
    const bool strictly_unique = protein_quantification == "strictly_unique_peptides";
    const bool bayesian = options_.bayesian_inference;
    const bool shared = protein_quantification == "shared_peptides";

    ConsensusMapMergerAlgorithm().mergeAllIDRuns(map);
    // Ensures there is a first run, which this function and quantifyExperiment use.
    if (map.getProteinIdentifications().empty()) map.getProteinIdentifications().emplace_back();
    ProteinIdentification& run = map.getProteinIdentifications().front();

    if (bayesian)
    {
      BayesianProteinInferenceAlgorithm inference(0);
      Param parameters = inference.getParameters();
      parameters.setValue("keep_best_PSM_only", "false", "", {});
      inference.setParameters(parameters);
      inference.inferPosteriorProbabilities(map, shared, nullptr);
      // Strictly unique quantification needs no shared groups; the groups are refilled with
      // singletons after the unique-peptide filter.
      if (strictly_unique) run.getIndistinguishableProteins().clear();
    }
    else
    {
      BasicProteinInferenceAlgorithm inference;
      Param parameters = inference.getParameters();
      // Groups are annotated unless strictly unique; greedy resolution runs only when shared
      // peptides are quantified.
      parameters.setValue("annotate_indistinguishable_groups", strictly_unique ? "false" : "true", "", {});
      parameters.setValue("greedy_group_resolution", shared ? "true" : "false", "", {});
      inference.setParameters(parameters);
      inference.run(map, run, true);
    }

    const double protein_fdr = options_.protein_fdr;
    const bool picked = options_.picked_protein_fdr;
    const double psm_fdr = options_.psm_fdr;
    FalseDiscoveryRate fdr;
    // Picked protein FDR uses the decoy affix kept by recordDecoyAffix, the first one recorded.
    if (picked) fdr.applyPickedProteinFDR(run, decoy_affix_, decoy_affix_is_prefix_, true);
    else fdr.applyBasic(run, true);
    // Either peptide-level or PSM-level FDR is applied to the map's identifications, depending on
    // the option.
    if (options_.peptide_level_fdr) fdr.applyBasicPeptideLevel(map, true);
    else fdr.applyBasic(map, true);

    // FDR may have removed hits on either side, so references to missing proteins and proteins
    // without references are removed, and the groups are updated.
    IDFilter::removeDanglingProteinReferences(map, true);
    IDFilter::removeUnreferencedProteins(map, true);
    updateGroups(run);

    if (psm_fdr < 1.0)
    {
      // Raw scores are no q-values: without an FDR estimate (no decoys) the threshold would cut at random.
      std::size_t skipped = 0;
      forEachIdList(map, [&](PeptideIdentificationList& ids) {
        // A list is filtered only when every identification in it is scored by q-value. A list
        // with any other score type is skipped whole, and all its identifications are counted in
        // the warning. An empty list counts as all q-values and has nothing to filter.
        const bool q_values = std::all_of(ids.begin(), ids.end(), [](const PeptideIdentification& id) { return id.getScoreType() == "q-value"; });
        if (q_values) IDFilter::filterHitsByScore(ids, psm_fdr);
        else skipped += ids.size();
      });
      if (skipped > 0)
      {
        getThreadLocalLogWarn() << "Warning: " << skipped
                                << " peptide identification(s) carry no q-values (no PSM FDR could be estimated), so 'psmFDR' was not applied to them."
                                << std::endl;
      }
    }
    if (protein_fdr < 1.0)
    {
      if (run.getScoreType() == "q-value")
      {
        const bool higher_better = run.isHigherScoreBetter();
        auto& hits = run.getHits();
        hits.erase(std::remove_if(hits.begin(), hits.end(),
                                  [&](const ProteinHit& hit) {
                                    const double score = hit.getScore();
                                    // A hit is kept when its score equals the threshold or lies on
                                    // its better side. For example, with lower scores better and
                                    // proteinFDR 0.01, a q-value of 0.005 is kept and 0.02 is
                                    // removed.
                                    return !(score == protein_fdr || (higher_better ? score > protein_fdr : score < protein_fdr));
                                  }),
                   hits.end());
      }
      else
      {
        getThreadLocalLogWarn() << "Warning: the protein scores are no q-values (no protein FDR could be estimated), so 'proteinFDR' was not applied."
                                << std::endl;
      }
    }
    IDFilter::removeDanglingProteinReferences(map, true);
    // Unreferenced proteins are removed again only when the PSM filter can have dropped hits.
    if (psm_fdr < 1.0) IDFilter::removeUnreferencedProteins(map, true);
    updateGroups(run);
    if (run.getHits().empty())
    {
      throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "No proteins left after FDR filtering. Please check the log and adjust your settings.");
    }

    // Keeps only peptides unique to one protein. Without the uniqueness annotation from peptide
    // indexing this can leave no protein, which throws below.
    if (strictly_unique && !shared)
    {
      forEachIdList(map, [](PeptideIdentificationList& ids) { IDFilter::keepUniquePeptidesPerProtein(ids); });
      IDFilter::removeUnreferencedProteins(map, true);
      if (run.getHits().empty())
      {
        throw Exception::MissingInformation(
          __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
          "No protein is supported by a strictly unique peptide. Note that 'protein_quantification' = 'strictly_unique_peptides' requires the "
          "theoretical uniqueness annotated during peptide indexing (see '-fasta').");
      }
      // Each remaining protein becomes its own group, so quantifyExperiment finds
      // indistinguishable groups.
      run.fillIndistinguishableGroupsWithSingletons();
    }

    // Coverage needs the sequence of every hit; a single hit without one skips the computation for
    // the whole run.
    const bool sequences = std::all_of(run.getHits().begin(), run.getHits().end(), [](const ProteinHit& hit) { return !hit.getSequence().empty(); });
    if (!sequences)
    {
      getThreadLocalLogInfo() << "Protein sequences are not available (no '-fasta'), skipping the coverage computation." << std::endl;
    }
    else
    {
      run.computeCoverage(map, true);
    }
    run.computeModifications(map, std::vector<std::string>(fixed_modifications.begin(), fixed_modifications.end()), true);
    return LabeledQuantStatus::OK;
  }

  // QPX is checked first, and a problem returns OUTPUT_NOT_WRITABLE before any file is written,
  // including the consensusXML and mzTab. Each output with an empty path is skipped.
  LabeledQuantStatus LabeledQuantWorkflow::writeOutputs(const ConsensusMap& map, const std::string& out, const std::string& out_cxml,
                                                         const std::string& out_qpx) const
  {
    if (!out_qpx.empty())
    {
      getThreadLocalLogInfo() << "Exporting QPX Parquet files to: " << out_qpx << std::endl;
      const std::string problem = QPXCollectionExport::exportProblem(map, design_);
      if (!problem.empty())
      {
        getThreadLocalLogError() << "Error: the result cannot be exported as QPX: " << problem << ". Nothing was written." << std::endl;
        return LabeledQuantStatus::OUTPUT_NOT_WRITABLE;
      }
      QPXCollectionExport::exportCollection(map, design_, out_qpx);
    }
    if (!out_cxml.empty()) IdentificationAndMapFiles::storeConsensusFeatures(out_cxml, map, {FileTypes::CONSENSUSXML});
    if (!out.empty()) MzTabFile().store(out, map);
    return LabeledQuantStatus::OK;
  }
} // namespace Zelvor
