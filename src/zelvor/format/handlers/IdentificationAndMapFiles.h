// Loading and storing identifications, feature maps, consensus maps and transformations by file type, for the
// generic file handling: the type comes from the name or content (FileHandler::getType) and must be one of the
// allowed types (an empty list allows every type the function handles).
#pragma once

#include <zelvor/base/FileTypes.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <string>
#include <vector>

namespace Zelvor::IdentificationAndMapFiles
{
  // idXML, mzIdentML (read only) and idparquet. A type outside the allowed list or not handled here throws
  // ParseError naming the file; reader failures pass through.
  void loadIdentifications(const std::string& path, std::vector<ProteinIdentification>& protein_ids, PeptideIdentificationList& peptide_ids,
                           const std::vector<FileTypes::Type>& allowed = {});
  // idXML, idparquet and mzTab (type by the name's extension). Other types throw UnableToCreateFile.
  void storeIdentifications(const std::string& path, const std::vector<ProteinIdentification>& protein_ids,
                            const PeptideIdentificationList& peptide_ids, const std::vector<FileTypes::Type>& allowed = {});
  void loadFeatures(const std::string& path, FeatureMap& map, const std::vector<FileTypes::Type>& allowed = {});
  void storeFeatures(const std::string& path, const FeatureMap& map, const std::vector<FileTypes::Type>& allowed = {});
  void loadConsensusFeatures(const std::string& path, ConsensusMap& map, const std::vector<FileTypes::Type>& allowed = {});
  // consensusXML; mzTab with the flags the quantification tools use (unassigned identifications only).
  void storeConsensusFeatures(const std::string& path, const ConsensusMap& map, const std::vector<FileTypes::Type>& allowed = {});
  void loadTransformations(const std::string& path, TransformationDescription& transformation, bool fit_model = true,
                           const std::vector<FileTypes::Type>& allowed = {});
  void storeTransformations(const std::string& path, const TransformationDescription& transformation,
                            const std::vector<FileTypes::Type>& allowed = {});
} // namespace Zelvor::IdentificationAndMapFiles
