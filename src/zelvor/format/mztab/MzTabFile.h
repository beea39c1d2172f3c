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
  // What a consensus map's report holds beside its identified features.
  struct MzTabExportOptions
  {
    bool first_run_inference_only = false;     // proteins of the first identification run only (else of all runs)
    bool export_unidentified_features = false; // peptide rows also for features without identification (sequence "null")
    bool export_unassigned_ids = true;         // PSM rows also for the unassigned identifications
    bool export_subfeatures = false;           // one extra peptide abundance column per assay (the handles' intensities)
    bool export_empty_pep_ids = false;         // PSM rows for identifications without hits (sequence "null")
    bool export_all_psms = false;              // every hit of an identification, not only the best one
  };

  class MzTabFile
  {
  public:
    // Temporary file plus rename; throws UnableToCreateFile.
    void store(const std::string& filename, const ConsensusMap& map, const MzTabExportOptions& options = {}) const;
    // An Identification report of search results.
    void store(const std::string& filename, const std::vector<ProteinIdentification>& protein_ids,
               const PeptideIdentificationList& peptide_ids) const;
  };
} // namespace Zelvor
