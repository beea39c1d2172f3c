// ReporterIonQuant: after the last file — merge of the identification runs, protein inference,
// FDR control and filters, abundances and the plan.
#include "DRUVReporterIonQuant.h"

#include <zelvor/analysis/id/BasicProteinInferenceAlgorithm.h>
#include <zelvor/analysis/id/BayesianProteinInferenceAlgorithm.h>
#include <zelvor/analysis/id/FalseDiscoveryRate.h>
#include <zelvor/analysis/id/IDFilter.h>
#include <zelvor/analysis/id/IDMergerAlgorithm.h>
#include <zelvor/analysis/quantitation/PeptideAndProteinQuant.h>
#include <zelvor/analysis/quantitation/ScoreThresholdFilter.h>
#include <zelvor/analysis/quantitation/SpectrumCreditResolver.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/handlers/IdentificationAndMapFiles.h>
#include <zelvor/format/mztab/MzTabFile.h>
#include <zelvor/format/qpx/QPXCollectionExport.h>
#include <zelvor/kernel/ExperimentalDesign.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    // A protein run whose score type equals this name is the only case in which applyThresholds_
    // applies 'proteinFDR'.
    const std::string Q_VALUE = "q-value";

    // Prunes both the indistinguishable groups and the protein groups to the hits still in the
    // run. It is called after every step that removes protein hits.
    void updateGroups(ProteinIdentification& run)
    {
      IDFilter::updateProteinGroups(run.getIndistinguishableProteins(), run.getHits());
      IDFilter::updateProteinGroups(run.getProteinGroups(), run.getHits());
    }
  } // namespace

  // Returns the number of spectra whose conflicting identifications were credited to one of them.
  std::size_t DRUVReporterIonQuant::creditConflictingSpectra_(ConsensusMap& map)
  {
    return SpectrumCreditResolver::creditConflictingSpectra(map);
  }

  // Only identifications that hold at least one hit count. The unassigned list is checked first,
  // then the identifications attached to features. The message mentions 'psm_score' only when that
  // filter is set.
  void DRUVReporterIonQuant::requireIdentifications_(const ConsensusMap& merged) const
  {
    const auto with_hits = [](const PeptideIdentificationList& ids) {
      return std::any_of(ids.begin(), ids.end(), [](const PeptideIdentification& id) { return !id.getHits().empty(); });
    };
    if (with_hits(merged.getUnassignedPeptideIdentifications())) return;
    if (std::any_of(merged.begin(), merged.end(), [&with_hits](const ConsensusFeature& f) { return with_hits(f.getPeptideIdentifications()); }))
    {
      return;
    }
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, NO_RESULT,
                      "Error: no peptide identification to quantify: the identification file(s) hold no peptide hit" +
                      std::string(std::isnan(getDoubleOption_("psm_score")) ? "" : " that reaches 'psm_score'") +
                      ". Check that the search found peptides and that its results were written to the files given with 'in_id'.");
  }

  // Fails only when a threshold is set, at least one hit was read, and none was kept. For example,
  // 'protein_score 0.9' against 200 hits scored from 0.1 to 0.5 fails and reports that range. When
  // both ends of the range are 0, a hint about unscored hits is added.
  void DRUVReporterIonQuant::checkProteinScoreKeptHits_(std::size_t read, std::size_t kept, double low, double high) const
  {
    const double threshold = getDoubleOption_("protein_score");
    if (std::isnan(threshold) || read == 0 || kept > 0) return;
    std::ostringstream text;
    text << "Error: '-protein_score " << threshold << "' keeps none of the " << read
         << " protein hit(s) of the identification file(s): their scores range from " << low << " to " << high
         << (low == 0.0 && high == 0.0 ? " (protein hits without a score carry 0: the search scored no protein)" : "")
         << ". No FDR was applied; no protein is left to quantify. Choose a threshold in the range of the scores, or leave "
            "'protein_score' unset.";
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, NO_RESULT, text.str());
  }

  // quantified is the feature count before zero-intensity features were erased, and with_intensity
  // is the count after. An empty map returns silently; requireReferencedProteins_ names that cause
  // later.
  void DRUVReporterIonQuant::checkReporterIntensities_(std::size_t quantified, std::size_t with_intensity) const
  {
    if (quantified == 0 || with_intensity > 0) return;
    const double minimum = double(getParam_().getValue("extraction:min_reporter_intensity"));
    std::ostringstream text;
    text << "Error: every reporter intensity of the " << quantified << " quantified spectra is 0";
    if (minimum > 0.0) text << " or below 'extraction:min_reporter_intensity' (" << minimum << "), which sets it to 0";
    text << ", so no spectrum is left to quantify a peptide or protein. No FDR was applied."
         << (minimum > 0.0 ? " Lower 'extraction:min_reporter_intensity'." : " Check that the spectra hold the kit's reporter ions.");
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, NO_RESULT, text.str());
  }

  // front() requires the single run set by mergeProteinRuns_. The message separates an empty map
  // from a map whose identifications name no remaining protein hit.
  void DRUVReporterIonQuant::requireReferencedProteins_(const ConsensusMap& merged) const
  {
    if (!merged.getProteinIdentifications().front().getHits().empty()) return;
    const std::string cause =
      merged.empty() ? "none of the identified spectra was quantified (the warnings above say why), so no protein has a quantified peptide"
                     : "no protein hit of the identification file(s) is named by the identifications of the " + std::to_string(merged.size()) +
                         " quantified spectra";
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, NO_RESULT,
                      "Error: " + cause + ". No FDR filter was applied; no protein is left to quantify.");
  }

  // The closing steps run in order: record, drop empty features, merge the runs, design,
  // inference, FDR, reference cleanup, thresholds, crediting, abundances, output. Each later step
  // reads the single protein run created by mergeProteinRuns_.
  void DRUVReporterIonQuant::finishRun_(ConsensusMap& merged, IDMergerAlgorithm& merger, const RunPlan& plan,
                                                       const IsobaricQuantitationMethod& method)
  {
    addProcessingRecord_(merged, method);

    // Features without intensity leave the result (NaN stays).
    const std::size_t quantified = merged.size();
    // A comparison with NaN is false, so a feature with intensity NaN is kept while 0 and negative
    // values are erased. For example, intensities {5, 0, NaN} leave {5, NaN}.
    merged.erase(std::remove_if(merged.begin(), merged.end(), [](const ConsensusFeature& f) { return f.getIntensity() <= 0.0; }),
                 merged.end());
    checkReporterIntensities_(quantified, merged.size());
    // The map and each remaining feature receive a unique ID if they lack one, before protein
    // inference and output.
    merged.ensureUniqueId();
    for (auto& feature : merged) feature.ensureUniqueId();

    mergeProteinRuns_(merged, merger);
    const ExperimentalDesign design = annotateDesign_(merged, plan);

    const std::string protein_quantification = getStringOption_("protein_quantification");
    // Both flags come from one option, so at most one of them is true. The test at the call to
    // keepStrictlyUniquePeptides_ therefore reduces to strictly_unique.
    const bool strictly_unique = protein_quantification == "strictly_unique_peptides";
    const bool shared = protein_quantification == "shared_peptides";
    inferProteins_(merged, plan.bayesian, strictly_unique, shared);
    controlFdr_(merged);

    // References between peptides and proteins.
    const bool delete_unreferenced = getFlag_("delete_unreferenced_peptide_hits");
    if (delete_unreferenced) getThreadLocalLogInfo() << "Removing peptide hits without protein references..." << std::endl;
    // First, protein references that point to no hit are dropped, and with the flag set, peptide
    // hits left without a reference are deleted too. Next, proteins named by no peptide are
    // removed, and the groups are pruned to match. requireReferencedProteins_ then sees the pruned
    // run.
    IDFilter::removeDanglingProteinReferences(merged, delete_unreferenced);
    IDFilter::removeUnreferencedProteins(merged, true);
    updateGroups(merged.getProteinIdentifications().front());
    requireReferencedProteins_(merged);

    applyThresholds_(merged, plan, delete_unreferenced);
    if (strictly_unique && !shared) keepStrictlyUniquePeptides_(merged);

    // Crediting runs after every filter, so only identifications that survived filtering can
    // receive a spectrum.
    const std::size_t credited = creditConflictingSpectra_(merged);
    if (credited > 0)
    {
      getThreadLocalLogInfo() << "Credited " << credited
                              << " spectra whose identifications differ in peptidoform or charge to one of them (the best-scoring "
                                 "one where their scores are comparable); the others were moved to the unassigned peptide "
                                 "identifications."
                              << std::endl;
    }
    quantifyAbundances_(merged, design, plan.quant_params);
    writeOutputs_(merged, design, plan);
  }

  // The processing record without the sections of the methods that were not chosen.
  void DRUVReporterIonQuant::addProcessingRecord_(ConsensusMap& merged, const IsobaricQuantitationMethod& method)
  {
    DataProcessing record = getProcessingInfo_(DataProcessing::QUANTITATION);
    std::vector<std::string> remove;
    // For every method not chosen, collects the keys under "parameter: <name>:". The keys are
    // removed only after the loop, so the key list is not changed while it is being read.
    for (const auto& [name, other] : quant_methods_)
    {
      if (name == method.getMethodName()) continue;
      const std::string prefix = "parameter: " + name + ":";
      for (const auto& key : record.getKeys())
        if (key.compare(0, prefix.size(), prefix) == 0) remove.push_back(key);
    }
    for (const auto& key : remove) record.removeMetaValue(key);
    addDataProcessing_(merged, record);
  }

  // One identification run for all files.
  void DRUVReporterIonQuant::mergeProteinRuns_(ConsensusMap& merged, IDMergerAlgorithm& merger) const
  {
    // A single protein run receives the merger's result. The merger's peptide identifications are
    // discarded, and moving the vector into the map replaces any protein identifications it held
    // before.
    std::vector<ProteinIdentification> runs(1);
    PeptideIdentificationList unused;
    merger.returnResultsAndClear(runs.front(), unused);
    std::cout << "Merged " << runs.front().getHits().size() << " proteins." << std::endl;
    merged.setProteinIdentifications(std::move(runs));
  }

  ExperimentalDesign DRUVReporterIonQuant::annotateDesign_(ConsensusMap& merged, const RunPlan& plan) const
  {
    // The design comes from the user's file when one was given, and is otherwise derived from the
    // merged map. Columns without a matching row only produce a warning.
    const ExperimentalDesign design = plan.design ? *plan.design : ExperimentalDesign::fromConsensusMap(merged);
    const std::size_t without_row = design.annotateColumnHeaders(merged);
    if (without_row > 0)
    {
      getThreadLocalLogWarn() << "ReporterIonQuant: " << without_row << " of " << merged.getColumnHeaders().size()
                              << " (file, channel) column(s) have no matching row in the experimental design, so they carry no "
                                 "fraction annotation. Downstream fraction-aware output cannot group them."
                              << std::endl;
    }
    return design;
  }

  // Protein inference on the single run. Settings from 'protein_quantification' override the
  // user's inference parameters: the Bayesian path forces four keys to fixed values, and the basic
  // path sets group annotation and greedy resolution.
  void DRUVReporterIonQuant::inferProteins_(ConsensusMap& merged, bool bayesian, bool strictly_unique, bool shared)
  {
    ProteinIdentification& run = merged.getProteinIdentifications().front();
    if (bayesian)
    {
      BayesianProteinInferenceAlgorithm inference(0);
      Param parameters = getParam_().copy("BayesianProteinInference:", true);
      parameters.setValue("update_PSM_probabilities", "false");
      parameters.setValue("annotate_group_probabilities", "true");
      parameters.setValue("user_defined_priors", "false");
      parameters.setValue("use_ids_outside_features", "false");
      writeDebug_("Parameters passed to BayesianProteinInference algorithm", parameters, 3);
      inference.setParameters(parameters);
      inference.inferPosteriorProbabilities(merged, shared, nullptr);
      // With strictly unique peptides, the groups are cleared here. keepStrictlyUniquePeptides_
      // later refills them with singletons, which quantifyAbundances_ requires.
      if (strictly_unique) run.getIndistinguishableProteins().clear();
      return;
    }
    BasicProteinInferenceAlgorithm inference;
    Param parameters = getParam_().copy("BasicProteinInference:", true);
    // Indistinguishable groups are annotated unless only strictly unique peptides count. Greedy
    // group resolution is switched on only for shared peptides.
    parameters.setValue("annotate_indistinguishable_groups", strictly_unique ? "false" : "true");
    parameters.setValue("greedy_group_resolution", shared ? "true" : "false");
    writeDebug_("Parameters passed to BasicProteinInference algorithm", parameters, 3);
    inference.setParameters(parameters);
    inference.run(merged, run, false);
  }

  // Protein-level FDR is picked or basic on the run. Then the sub-protein level is PSM only, or
  // uses peptide-level q-values (best PSM) for 'PSM+peptide'.
  void DRUVReporterIonQuant::controlFdr_(ConsensusMap& merged)
  {
    ProteinIdentification& run = merged.getProteinIdentifications().front();
    FalseDiscoveryRate fdr;
    if (getFlag_("picked_fdr"))
    {
      fdr.applyPickedProteinFDR(run, getStringOption_("picked_decoy_string"), getStringOption_("picked_decoy_prefix") == "prefix", true);
    }
    else
    {
      fdr.applyBasic(run, true);
    }
    if (getStringOption_("FDR_type") == "PSM+peptide") fdr.applyBasicPeptideLevel(merged, true);
    else fdr.applyBasic(merged, true);
  }

  // Thresholds (1.0 switches a filter off). They apply to q-values only.
  void DRUVReporterIonQuant::applyThresholds_(ConsensusMap& merged, const RunPlan& plan, bool delete_unreferenced)
  {
    ProteinIdentification& run = merged.getProteinIdentifications().front();
    const double protein_fdr = plan.protein_fdr;
    const double psm_fdr = plan.psm_fdr;
    if (psm_fdr < 1.0)
    {
      std::size_t skipped = 0;
      for (auto& feature : merged) skipped += ScoreThresholdFilter::keepPsmQValuesWithin(feature.getPeptideIdentifications(), psm_fdr);
      skipped += ScoreThresholdFilter::keepPsmQValuesWithin(merged.getUnassignedPeptideIdentifications(), psm_fdr);
      if (skipped > 0)
      {
        getThreadLocalLogWarn() << "Warning: " << skipped
                                << " peptide identification(s) have no q-values (no PSM FDR could be estimated), so 'psmFDR' was "
                                   "not applied to them."
                                << std::endl;
      }
    }
    if (protein_fdr < 1.0)
    {
      // The protein filter applies only when the scores are q-values. The run is copied into a
      // one-element vector for filterProteinHitsByScore_ and its hits are copied back. References
      // that now point to no hit are then dropped.
      if (run.getScoreType() == Q_VALUE)
      {
        std::vector<ProteinIdentification> only(1);
        only.front() = run;
        filterProteinHitsByScore_(only, protein_fdr);
        run.setHits(only.front().getHits());
        IDFilter::removeDanglingProteinReferences(merged, delete_unreferenced);
      }
      else
      {
        getThreadLocalLogWarn() << "Warning: the protein scores are no q-values (no protein FDR could be estimated), so "
                                   "'proteinFDR' was not applied."
                                << std::endl;
      }
    }
    // Removing PSMs can leave proteins unreferenced, so this cleanup runs only when the PSM filter
    // ran.
    if (psm_fdr < 1.0) IDFilter::removeUnreferencedProteins(merged, true);
    if (psm_fdr < 1.0 || protein_fdr < 1.0) updateGroups(run);
    // Emptying the run with either filter ends the tool with NoResult.
    if (run.getHits().empty())
    {
      throw Exception::NoResult(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "No proteins left after FDR filtering. Please check the log and adjust your settings.");
    }
  }

  // Keeps only unique peptides, drops proteins left without one, and fills the groups with
  // singletons. With no protein left, the tool ends with NoResult.
  void DRUVReporterIonQuant::keepStrictlyUniquePeptides_(ConsensusMap& merged) const
  {
    ProteinIdentification& run = merged.getProteinIdentifications().front();
    for (auto& feature : merged) IDFilter::keepUniquePeptidesPerProtein(feature.getPeptideIdentifications());
    IDFilter::keepUniquePeptidesPerProtein(merged.getUnassignedPeptideIdentifications());
    IDFilter::removeUnreferencedProteins(merged, true);
    if (run.getHits().empty())
    {
      throw Exception::NoResult(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "No protein is supported by a strictly unique peptide. Note that 'protein_quantification' "
                                          "= 'strictly_unique_peptides' requires the theoretical uniqueness annotated during "
                                          "peptide indexing against a protein database.");
    }
    run.fillIndistinguishableGroupsWithSingletons();
  }

  // Peptides are quantified with an empty extra identification list. Protein quantification
  // requires indistinguishable groups, so their absence throws MissingInformation. The results are
  // annotated onto the run.
  void DRUVReporterIonQuant::quantifyAbundances_(ConsensusMap& merged, const ExperimentalDesign& design, const Param& quant_params) const
  {
    ProteinIdentification& run = merged.getProteinIdentifications().front();
    PeptideAndProteinQuant quantifier;
    quantifier.setParameters(quant_params);
    quantifier.readQuantData(merged, design);
    quantifier.quantifyPeptides(PeptideIdentificationList());
    if (run.getIndistinguishableProteins().empty())
    {
      throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "No information on indistinguishable protein groups found.");
    }
    quantifier.quantifyProteins(run);
    if (quantifier.getProteinResults().empty()) getThreadLocalLogWarn() << "Warning: No proteins were quantified." << std::endl;
    PeptideAndProteinQuant::annotateQuantificationsToProteins(quantifier.getProteinResults(), run, true);
  }

  void DRUVReporterIonQuant::writeOutputs_(ConsensusMap& merged, const ExperimentalDesign& design, const RunPlan& plan)
  {
    const std::string& out_qpx = plan.qpx;
    const std::string& out_cxml = plan.consensus_xml;
    const std::string& out_mztab = plan.mztab;
    // The QPX check runs before anything is written. Because QPX comes first, a problem ends the
    // tool before the consensusXML and mzTab files are written too.
    if (!out_qpx.empty())
    {
      getThreadLocalLogInfo() << "Exporting QPX Parquet files to: " << out_qpx << std::endl;
      if (const std::string problem = QPXCollectionExport::exportProblem(merged, design); !problem.empty())
      {
        throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, OUTPUT_NOT_WRITABLE,
                          "Error: the result cannot be exported as QPX: " + problem + ". Nothing was written.");
      }
      QPXCollectionExport::exportCollection(merged, design, out_qpx);
    }
    if (!out_cxml.empty()) IdentificationAndMapFiles::storeConsensusFeatures(out_cxml, merged, {});
    if (!out_mztab.empty()) MzTabFile().store(out_mztab, merged);
  }
} // namespace Zelvor
