/*
 * Shared helpers for tools that wrap a database search engine: locating the protein database,
 * checking that the input spectra are centroided, and re-associating peptides with proteins.
 * registerPeptideIndexingParameter_ creates the "reindex" option and the "PeptideIndexing:"
 * section. reindex_ reads both of them later, and it finds the database through getDBFilename.
 */
#include <zelvor_cli/APPLICATIONS/SearchEngineBase.h>

#include <zelvor/base/File.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/SystemSettings.h>
#include <zelvor/analysis/id/FASTAContainer.h>
#include <zelvor/analysis/id/PeptideIndexing.h>
#include <zelvor/format/mzml/MzMLFile.h>

namespace Zelvor
{
  SearchEngineBase::SearchEngineBase(const std::string& name, const std::string& description,
                                     const std::vector<Citation>& citations, bool toolhandler_test) :
    DRUVExternalToolBase(name, description, citations, toolhandler_test)
  {
  }

  // An empty argument falls back to the database option. A path that cannot be read is passed to
  // findDatabase, and that call's result is returned as it stands.
  std::string SearchEngineBase::getDBFilename(const std::string& database) const
  {
    std::string db = database.empty() ? getStringOption_("database") : database;
    if (!File::readable(db))
    {
      db = SystemSettings::findDatabase(db);
    }
    return db;
  }

  std::string SearchEngineBase::getRawfileName(int ms_level) const
  {
    const std::string in = getStringOption_("in");
    const FileTypes::Type type = FileHandler::getType(in);
    const std::string level = StringUtils::toString(ms_level);
    // These two types are returned without any centroid check.
    if (type == FileTypes::BRUKER_D || type == static_cast<FileTypes::Type>(8))
    {
      return in;
    }
    // Other non-mzML inputs cannot be inspected here, so they only produce a warning.
    if (type != FileTypes::MZML)
    {
      getThreadLocalLogWarn() << "Warning: make sure that MS" << level << " spectra in '" << in
                              << "' are centroided. Otherwise the results may be undefined!" << std::endl;
      return in;
    }
    MzMLFile mzml;
    // Loading is restricted to the requested MS level, and the per-level counts are then searched
    // for that level; a missing entry means the file has no such spectra, which raises FileEmpty.
    mzml.getOptions().setMSLevels({ms_level});
    const auto counts = mzml.getCentroidInfo(in, 10);
    const auto it = counts.find(static_cast<unsigned>(ms_level));
    if (it == counts.end())
    {
      throw Exception::FileEmpty(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, in,
                                 "Error: No MS" + level + " spectra in input file.");
    }
    // Without -force, any profile spectrum or a total lack of centroided spectra throws
    // IncompatibleInput. With -force, each of these cases only logs a warning.
    const bool force = getFlag_("force");
    if (it->second.profile > 0)
    {
      if (!force)
      {
        throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "Error: Profile data provided but centroided MS" + level +
                                           " spectra required. To enforce processing (unwise!) of the data enable "
                                           "the -force flag (results will be bogus!).");
      }
      getThreadLocalLogWarn() << "Warning: Profile data found, but centroid MS spectra required. Since '-force' flag "
                                 "is in effect, we will continue, but results are likely bogus."
                              << std::endl;
    }
    if (it->second.centroid == 0)
    {
      if (!force)
      {
        throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "Error: No centroided MS" + level +
                                           " spectra were found, but are required. To enforce processing of the "
                                           "data enable the -force flag (results will likely be bogus!).");
      }
      getThreadLocalLogWarn() << "Warning: No centroided MS" << level
                              << " were found, but are required. Since '-force' flag is in effect, we will continue, "
                                 "but results might be bogus."
                              << std::endl;
    }
    return in;
  }

  // The parameter is taken by value, so the changes below never reach the caller's copy.
  // missing_decoy_action is forced to "warn". Each listed key is tagged advanced only when the
  // given parameters contain it.
  void SearchEngineBase::registerPeptideIndexingParameter_(Param peptide_indexing_parameter)
  {
    registerStringOption_("reindex", "<choice>", "true",
                          "Recalculate peptide to protein association using Zelvor. Annotates target-decoy "
                          "information.",
                          false, false);
    setValidStrings_("reindex", {"true", "false"});
    peptide_indexing_parameter.setValue("missing_decoy_action", ParamValue("warn"), "", {});
    for (const char* key : {"decoy_string", "decoy_string_position", "missing_decoy_action", "enzyme:name",
                            "enzyme:specificity", "write_protein_sequence", "write_protein_description",
                            "keep_unreferenced_proteins", "unmatched_action", "aaa_max", "mismatches_max",
                            "IL_equivalent"})
    {
      if (peptide_indexing_parameter.exists(key))
      {
        peptide_indexing_parameter.addTag(key, "advanced");
      }
    }
    Param section;
    // The "PeptideIndexing:" prefix has to match the prefix that reindex_ copies back out.
    section.insert("PeptideIndexing:", peptide_indexing_parameter);
    registerFullParam_(section);
  }

  DRUVBase::ExitCodes SearchEngineBase::reindex_(std::vector<ProteinIdentification>& protein_identifications,
                                                 PeptideIdentificationList& peptide_identifications) const
  {
    if (!getFlag_("reindex"))
    {
      return SUCCESS;
    }
    PeptideIndexing indexer;
    Param settings = indexer.getParameters();
    // The tool's PeptideIndexing section overrides the indexer's own defaults before they are
    // applied.
    settings.update(getParam_().copy("PeptideIndexing:", true), Param::UpdateOptions{.convert_kinds = false});
    indexer.setParameters(settings);
    indexer.setLogType(log_type_);
    FASTAContainer<TFI_File> proteins(getDBFilename());
    // Empty peptide identifications count as success. An empty database maps to INPUT_EMPTY, and
    // any other status maps to UNEXPECTED_ERROR.
    switch (indexer.run(proteins, protein_identifications, peptide_identifications))
    {
      case PeptideIndexing::EXECUTION_OK:
      case PeptideIndexing::PEPTIDE_IDS_EMPTY:
        return SUCCESS;
      case PeptideIndexing::DATABASE_EMPTY:
        return INPUT_EMPTY;
      case PeptideIndexing::UNEXPECTED_RESULT:
        return NO_RESULT;
      default:
        return UNEXPECTED_ERROR;
    }
  }
} // namespace Zelvor
