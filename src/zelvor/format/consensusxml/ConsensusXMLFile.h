// consensusXML: features linked across runs and channels.
//
// Layout (version 1.7):
//   <consensusXML version="1.7" id="cm_<unique id>" experiment_type="label-free|labeled_MS1|labeled_MS2" document_id="..">
//     <dataProcessing .../>*                     processing records (see MapXMLCommon.h)
//     <SearchParameters/>* <IdentificationRun/>* identification runs (see IdXMLFile.h), without identifications
//     <UnassignedPeptideIdentification identification_run_ref="PI_n" .../>*
//     <mapList count="n">
//       <map id="<key>" name="<file>" label=".." size=".." unique_id=".."> <UserParam/>* </map>
//     </mapList>
//     <consensusElementList>
//       <consensusElement id="e_<unique id>" quality=".." charge=".." width="..">
//         <centroid rt=".." mz=".." it=".."/>
//         <groupedElementList> <element map=".." id=".." rt=".." mz=".." it=".." charge=".." width=".."/>* </groupedElementList>
//         <PeptideIdentification identification_run_ref="PI_n" .../>*
//         <UserParam/>*
//       </consensusElement>
//     </consensusElementList>
//     <UserParam/>*                              meta values of the map
//   </consensusXML>
#pragma once

#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <string>

namespace Zelvor
{
  class ConsensusXMLFile : public Internal::XMLFile
  {
  public:
    ConsensusXMLFile();
    // Throws FileNotFound, FileNotReadable, ParseError.
    void load(const std::string& filename, ConsensusMap& map);
    // Temporary file plus rename; throws UnableToCreateFile.
    void store(const std::string& filename, const ConsensusMap& map);
  };
} // namespace Zelvor
