// mzTab 1.0 writer (Summary mode).
//
// A consensus map becomes a Quantification report: one assay and one study variable per column header (in key
// order), one ms_run per distinct file of the columns; proteins from the first (or every) identification run
// (PRT), one peptide row per identified consensus feature with its abundance per study variable (PEP), and one
// PSM row per peptide hit (PSM). Protein abundances come from the protein hit meta value "abundances"
// (a double list, one value per column) when present. Identifications alone become an Identification report.
// Missing values are "null"; numbers are written in the shortest form that reads back exactly.
#pragma once

#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class MzTabFile
  {
  public:
    // first_run_inference_only: proteins of the first identification run only (else of all runs);
    // export_unidentified_features: also peptide rows for features without identification (sequence "null");
    // export_unassigned_ids: PSM rows also for the unassigned identifications;
    // export_subfeatures: one extra peptide abundance column per assay (the handles' intensities);
    // export_empty_pep_ids: PSM rows for identifications without hits (sequence "null");
    // export_all_psms: every hit of an identification, not only the best one.
    // Temporary file plus rename; throws UnableToCreateFile.
    void store(const std::string& filename, const ConsensusMap& map, bool first_run_inference_only, bool export_unidentified_features,
               bool export_unassigned_ids, bool export_subfeatures, bool export_empty_pep_ids = false,
               bool export_all_psms = false) const;
    // An Identification report of search results.
    void store(const std::string& filename, const std::vector<ProteinIdentification>& protein_ids,
               const PeptideIdentificationList& peptide_ids) const;
  };
} // namespace Zelvor
