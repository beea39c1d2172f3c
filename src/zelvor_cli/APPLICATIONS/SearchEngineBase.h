// Base of tools that wrap a database search engine.
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVExternalToolBase.h>

#include <vector>

namespace Zelvor
{
  class PeptideIdentificationList;
  class ProteinIdentification;

  class SearchEngineBase : public DRUVExternalToolBase
  {
  public:
    SearchEngineBase(const std::string& name, const std::string& description,
                     const std::vector<Citation>& citations = {}, bool toolhandler_test = true);

    // `database`, or the option `database`; an unreadable file is looked up in the database folders.
    std::string getDBFilename(const std::string& database = "") const;

    // The option `in`, after checking that its MS`ms_level` spectra are centroided (mzML).
    std::string getRawfileName(int ms_level = 2) const;

    // Registers `reindex` and the peptide-indexing parameters (section "PeptideIndexing").
    virtual void registerPeptideIndexingParameter_(Param peptide_indexing_parameter);

    // Recomputes peptide-to-protein associations when `reindex` is "true".
    virtual ExitCodes reindex_(std::vector<ProteinIdentification>& protein_identifications,
                               PeptideIdentificationList& peptide_identifications) const;
  };
} // namespace Zelvor
