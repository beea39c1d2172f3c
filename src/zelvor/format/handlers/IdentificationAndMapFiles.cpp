/*
 * Routes loading and storing of identifications, feature maps, consensus maps and transformations
 * to the reader or writer for the file's type. Inputs must exist and are typed by content, then
 * name, through FileHandler::getType. Outputs are typed by name alone, since the target need not
 * exist yet. Each function passes the types it handles to inputType or outputType, which also
 * apply the caller's allowed list and throw before any reader or writer is built. Functions that
 * handle a single type call them only to validate and ignore the result.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/format/consensusxml/ConsensusXMLFile.h>
#include <zelvor/format/featurexml/FeatureXMLFile.h>
#include <zelvor/format/handlers/IdentificationAndMapFiles.h>
#include <zelvor/format/idparquet/IdParquetFile.h>
#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/format/mzidentml/MzIdentMLFile.h>
#include <zelvor/format/mztab/MzTabFile.h>
#include <zelvor/format/trafoxml/TransformationXMLFile.h>

#include <algorithm>
#include <filesystem>

namespace Zelvor::IdentificationAndMapFiles
{
  namespace
  {
    // An empty allowed list puts no limit on the type: with {} any type passes, while with {IDXML}
    // an MZID file fails.
    bool allowedType(FileTypes::Type type, const std::vector<FileTypes::Type>& allowed)
    {
      return allowed.empty() || std::find(allowed.begin(), allowed.end(), type) != allowed.end();
    }

    // Existence is checked before typing because getType falls back to the name for a missing
    // path, which would turn a missing file into a type error. The type must pass both the allowed
    // list and the handled list; either failure throws ParseError naming the type.
    FileTypes::Type inputType(const std::string& path, const std::vector<FileTypes::Type>& allowed, const std::vector<FileTypes::Type>& handled)
    {
      if (!std::filesystem::exists(path)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
      const FileTypes::Type type = FileHandler::getType(path);
      if (!allowedType(type, allowed) || std::find(handled.begin(), handled.end(), type) == handled.end())
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                    "file type '" + FileTypes::typeToName(type) + "' cannot be read here");
      }
      return type;
    }

    // Uses the name only and does not check the path, so storing to a new file works; a type
    // outside either list throws UnableToCreateFile.
    FileTypes::Type outputType(const std::string& path, const std::vector<FileTypes::Type>& allowed, const std::vector<FileTypes::Type>& handled)
    {
      const FileTypes::Type type = FileHandler::getTypeByFileName(path);
      if (!allowedType(type, allowed) || std::find(handled.begin(), handled.end(), type) == handled.end())
      {
        throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                            "file type '" + FileTypes::typeToName(type) + "' cannot be written here");
      }
      return type;
    }
  } // namespace

  void loadIdentifications(const std::string& path, std::vector<ProteinIdentification>& protein_ids, PeptideIdentificationList& peptide_ids,
                           const std::vector<FileTypes::Type>& allowed)
  {
    // inputType only returns a handled type, so the default branch is reached only for IDPARQUET.
    switch (inputType(path, allowed, {FileTypes::IDXML, FileTypes::MZID, FileTypes::IDPARQUET}))
    {
      case FileTypes::IDXML: IdXMLFile().load(path, protein_ids, peptide_ids); break;
      case FileTypes::MZID: MzIdentMLFile().load(path, protein_ids, peptide_ids); break;
      default: IdParquetFile().load(path, protein_ids, peptide_ids); break;
    }
  }

  void storeIdentifications(const std::string& path, const std::vector<ProteinIdentification>& protein_ids,
                            const PeptideIdentificationList& peptide_ids, const std::vector<FileTypes::Type>& allowed)
  {
    // Here the default branch is reached only for MZTAB.
    switch (outputType(path, allowed, {FileTypes::IDXML, FileTypes::IDPARQUET, FileTypes::MZTAB}))
    {
      case FileTypes::IDXML: IdXMLFile().store(path, protein_ids, peptide_ids); break;
      case FileTypes::IDPARQUET: IdParquetFile().store(path, protein_ids, peptide_ids); break;
      default: MzTabFile().store(path, protein_ids, peptide_ids); break;
    }
  }

  void loadFeatures(const std::string& path, FeatureMap& map, const std::vector<FileTypes::Type>& allowed)
  {
    // The returned type is not needed because FEATUREXML is the only handled type.
    inputType(path, allowed, {FileTypes::FEATUREXML});
    FeatureXMLFile().load(path, map);
  }

  void storeFeatures(const std::string& path, const FeatureMap& map, const std::vector<FileTypes::Type>& allowed)
  {
    outputType(path, allowed, {FileTypes::FEATUREXML});
    FeatureXMLFile().store(path, map);
  }

  void loadConsensusFeatures(const std::string& path, ConsensusMap& map, const std::vector<FileTypes::Type>& allowed)
  {
    inputType(path, allowed, {FileTypes::CONSENSUSXML});
    ConsensusXMLFile().load(path, map);
  }

  void storeConsensusFeatures(const std::string& path, const ConsensusMap& map, const std::vector<FileTypes::Type>& allowed)
  {
    // Anything that passed validation and is not MZTAB is CONSENSUSXML.
    if (outputType(path, allowed, {FileTypes::CONSENSUSXML, FileTypes::MZTAB}) == FileTypes::MZTAB)
      MzTabFile().store(path, map);
    else ConsensusXMLFile().store(path, map);
  }

  void loadTransformations(const std::string& path, TransformationDescription& transformation, bool fit_model,
                           const std::vector<FileTypes::Type>& allowed)
  {
    inputType(path, allowed, {FileTypes::TRAFOXML});
    TransformationXMLFile().load(path, transformation, fit_model);
  }

  void storeTransformations(const std::string& path, const TransformationDescription& transformation, const std::vector<FileTypes::Type>& allowed)
  {
    outputType(path, allowed, {FileTypes::TRAFOXML});
    TransformationXMLFile().store(path, transformation);
  }
} // namespace Zelvor::IdentificationAndMapFiles
