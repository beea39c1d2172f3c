// ReporterIonQuant: after the last file — merge of the identification runs, protein inference,
// FDR control and filters, abundances and the outputs.
#include "DRUVReporterIonQuant.h"

#include <zelvor/analysis/id/BasicProteinInferenceAlgorithm.h>
#include <zelvor/analysis/id/BayesianProteinInferenceAlgorithm.h>
#include <zelvor/analysis/id/FalseDiscoveryRate.h>
#include <zelvor/analysis/id/IDFilter.h>
#include <zelvor/analysis/id/IDMergerAlgorithm.h>
#include <zelvor/analysis/quantitation/PeptideAndProteinQuant.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/experimentaldesign/ExperimentalDesignFile.h>
#include <zelvor/format/handlers/IdentificationAndMapFiles.h>
#include <zelvor/format/mztab/MzTabFile.h>
#include <zelvor/format/qpx/QPXCollectionExport.h>
#include <zelvor/kernel/ExperimentalDesign.h>

#include <iostream>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    const std::string Q_VALUE = "q-value";

    void updateGroups(ProteinIdentification& run)
    {
      IDFilter::updateProteinGroups(run.getIndistinguishableProteins(), run.getHits());
      IDFilter::updateProteinGroups(run.getProteinGroups(), run.getHits());
    }

    // The PSM threshold applies to q-values only; identifications whose scores are no q-values
    // (no FDR could be estimated) are left as they are, and counted.
    std::size_t filterPsmQValues(PeptideIdentificationList& ids, double threshold)
    {
      std::size_t skipped = 0;
      PeptideIdentificationList q_valued;
      std::vector<std::size_t> positions;
      for (std::size_t i = 0; i < ids.size(); ++i)
      {
        if (ids[i].getScoreType() == Q_VALUE) positions.push_back(i);
        else if (!ids[i].getHits().empty()) ++skipped;
      }
      if (positions.size() == ids.size())
      {
        IDFilter::filterHitsByScore(ids, threshold);
        return skipped;
      }
      for (std::size_t i : positions)
      {
        PeptideIdentificationList one;
        one.push_back(std::move(ids[i]));
        IDFilter::filterHitsByScore(one, threshold);
        ids[i] = std::move(one.front());
      }
      return skipped;
    }
  } // namespace

  std::size_t DRUVReporterIonQuant::creditConflictingSpectra_(ConsensusMap& map)
  {
    std::size_t changed = 0;
    auto& unassigned = map.getUnassignedPeptideIdentifications();
    for (auto& feature : map)
    {
      auto& ids = feature.getPeptideIdentifications();
      if (ids.size() <= 1) continue;
      const PeptideHit* reference = nullptr;
      for (const auto& id : ids)
      {
        if (!id.getHits().empty())
        {
          reference = &id.getHits().front();
          break;
        }
      }
      if (!reference) continue;
      const AASequence sequence = reference->getSequence();
      const int charge = reference->getCharge();
      PeptideIdentificationList kept;
      bool counted = false;
      for (auto& id : ids)
      {
        const bool stays = !id.getHits().empty() && id.getHits().front().getSequence() == sequence &&
                           id.getHits().front().getCharge() == charge;
        if (stays) kept.push_back(std::move(id));
        else
        {
          if (!id.getHits().empty()) counted = true;
          unassigned.push_back(std::move(id));
        }
      }
      ids = std::move(kept);
      if (counted) ++changed;
    }
    return changed;
  }

  DRUVBase::ExitCodes DRUVReporterIonQuant::finishRun_(ConsensusMap& merged, IDMergerAlgorithm& merger, const std::string& design_path,
                                                       const Param& quant_params, bool bayesian, const std::string& out_cxml,
                                                       const std::string& out_mztab, const std::string& out_qpx,
                                                       const IsobaricQuantitationMethod& method)
  {
    // 1. Processing record without the sections of the methods that were not chosen.
    DataProcessing record = getProcessingInfo_(DataProcessing::QUANTITATION);
    std::vector<std::string> remove;
    for (const auto& [name, other] : quant_methods_)
    {
      if (name == method.getMethodName()) continue;
      const std::string prefix = "parameter: " + name + ":";
      for (const auto& key : record.getKeys())
        if (key.compare(0, prefix.size(), prefix) == 0) remove.push_back(key);
    }
    for (const auto& key : remove) record.removeMetaValue(key);
    addDataProcessing_(merged, record);

    // 2. Features without intensity leave the result (NaN stays).
    merged.erase(std::remove_if(merged.begin(), merged.end(), [](const ConsensusFeature& f) { return f.getIntensity() <= 0.0; }),
                 merged.end());

    // 3. Unique identifiers.
    merged.ensureUniqueId();
    for (auto& feature : merged) feature.ensureUniqueId();

    // 4. One identification run for all files.
    std::vector<ProteinIdentification> runs(1);
    PeptideIdentificationList unused;
    merger.returnResultsAndClear(runs.front(), unused);
    std::cout << "Merged " << runs.front().getHits().size() << " proteins." << std::endl;
    merged.setProteinIdentifications(std::move(runs));
    ProteinIdentification& run = merged.getProteinIdentifications().front();

    // 5. Design.
    const ExperimentalDesign design =
      design_path.empty() ? ExperimentalDesign::fromConsensusMap(merged) : ExperimentalDesignFile::load(design_path, true);
    const std::size_t without_row = design.annotateColumnHeaders(merged);
    if (without_row > 0)
    {
      getThreadLocalLogWarn() << "ReporterIonQuant: " << without_row << " of " << merged.getColumnHeaders().size()
                              << " (file, channel) column(s) have no matching row in the experimental design, so they carry no "
                                 "fraction annotation. Downstream fraction-aware output cannot group them."
                              << std::endl;
    }

    // 6.-7. Protein inference.
    const std::string protein_quantification = getStringOption_("protein_quantification");
    const bool strictly_unique = protein_quantification == "strictly_unique_peptides";
    const bool shared = protein_quantification == "shared_peptides";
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
      if (strictly_unique) run.getIndistinguishableProteins().clear();
    }
    else
    {
      BasicProteinInferenceAlgorithm inference;
      Param parameters = getParam_().copy("BasicProteinInference:", true);
      parameters.setValue("annotate_indistinguishable_groups", strictly_unique ? "false" : "true");
      parameters.setValue("greedy_group_resolution", shared ? "true" : "false");
      writeDebug_("Parameters passed to BasicProteinInference algorithm", parameters, 3);
      inference.setParameters(parameters);
      inference.run(merged, run, false);
    }

    // 8. FDR.
    FalseDiscoveryRate fdr;
    if (getStringOption_("picked_fdr") == "true")
    {
      fdr.applyPickedProteinFDR(run, getStringOption_("picked_decoy_string"), getStringOption_("picked_decoy_prefix") == "prefix", true);
    }
    else
    {
      fdr.applyBasic(run, true);
    }
    if (getStringOption_("FDR_type") == "PSM+peptide") fdr.applyBasicPeptideLevel(merged, true);
    else fdr.applyBasic(merged, true);

    // 9. References between peptides and proteins.
    const bool delete_unreferenced = getFlag_("delete_unreferenced_peptide_hits");
    if (delete_unreferenced) getThreadLocalLogInfo() << "Removing peptide hits without protein references..." << std::endl;
    IDFilter::removeDanglingProteinReferences(merged, delete_unreferenced);
    IDFilter::removeUnreferencedProteins(merged, true);
    updateGroups(run);

    // 10. Thresholds (1.0 switches a filter off). They apply to q-values only.
    const double protein_fdr = getDoubleOption_("proteinFDR");
    const double psm_fdr = getDoubleOption_("psmFDR");
    if (psm_fdr < 1.0)
    {
      std::size_t skipped = 0;
      for (auto& feature : merged) skipped += filterPsmQValues(feature.getPeptideIdentifications(), psm_fdr);
      skipped += filterPsmQValues(merged.getUnassignedPeptideIdentifications(), psm_fdr);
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
    if (psm_fdr < 1.0) IDFilter::removeUnreferencedProteins(merged, true);
    if (psm_fdr < 1.0 || protein_fdr < 1.0) updateGroups(run);
    if (run.getHits().empty())
    {
      throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "No proteins left after FDR filtering. Please check the log and adjust your settings.");
    }

    // 11. Strictly unique peptides.
    if (strictly_unique && !shared)
    {
      for (auto& feature : merged) IDFilter::keepUniquePeptidesPerProtein(feature.getPeptideIdentifications());
      IDFilter::keepUniquePeptidesPerProtein(merged.getUnassignedPeptideIdentifications());
      IDFilter::removeUnreferencedProteins(merged, true);
      if (run.getHits().empty())
      {
        throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                            "No protein is supported by a strictly unique peptide. Note that 'protein_quantification' "
                                            "= 'strictly_unique_peptides' requires the theoretical uniqueness annotated during "
                                            "peptide indexing (see ProteinMatcher).");
      }
      run.fillIndistinguishableGroupsWithSingletons();
    }

    // 12. One peptide per spectrum.
    const std::size_t credited = creditConflictingSpectra_(merged);
    if (credited > 0)
    {
      getThreadLocalLogInfo() << "Credited " << credited
                              << " spectra whose identifications differ in peptidoform or charge to one of them (the best-scoring "
                                 "one where their scores are comparable); the others were moved to the unassigned peptide "
                                 "identifications."
                              << std::endl;
    }

    // 13. Abundances.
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

    // 14. Outputs.
    if (!out_qpx.empty())
    {
      getThreadLocalLogInfo() << "Exporting QPX Parquet files to: " << out_qpx << std::endl;
      if (!QPXCollectionExport::requireExportable(merged, design))
      {
        writeLogError_("Error: the result cannot be exported as QPX: not every (file, channel) column has an isobaric label that "
                       "QPX knows, or there are no columns. Nothing was written.");
        return OUTPUT_NOT_WRITABLE;
      }
      QPXCollectionExport::exportCollection(merged, design, out_qpx);
    }
    if (!out_cxml.empty()) IdentificationAndMapFiles::storeConsensusFeatures(out_cxml, merged, {});
    if (!out_mztab.empty()) MzTabFile().store(out_mztab, merged, false, false, true, false, false, false);
    return SUCCESS;
  }
} // namespace Zelvor
