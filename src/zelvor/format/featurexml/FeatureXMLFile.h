// featureXML: the features of one run.
//
// Layout (version 1.9):
//   <featureMap version="1.9" id="fm_<unique id>" document_id="..">
//     <dataProcessing .../>*                      processing records (see MapXMLCommon.h)
//     <SearchParameters/>* <IdentificationRun/>*  identification runs (see IdXMLFile.h), without identifications
//     <UnassignedPeptideIdentification identification_run_ref="PI_n" ...>*
//     <UserParam/>*                               meta values of the map
//     <featureList count="n">
//       <feature id="f_<unique id>">
//         <position dim="0">RT</position> <position dim="1">m/z</position> <intensity/>
//         <quality dim="0"/> <quality dim="1"/> <overallquality/> <charge/> <width/>
//         <convexhull nr="k"> <pt x="RT" y="m/z"/>* </convexhull>*
//         <PeptideIdentification identification_run_ref="PI_n" .../>*
//         <UserParam/>*
//         <subordinate> <feature .../>* </subordinate>
//       </feature>
//     </featureList>
//   </featureMap>
// Numbers are written in the shortest form that reads back exactly.
#pragma once

#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/kernel/FeatureMap.h>

#include <string>

namespace Zelvor
{
  class FeatureXMLFile : public Internal::XMLFile
  {
  public:
    FeatureXMLFile();
    // Throws FileNotFound, FileNotReadable, ParseError.
    void load(const std::string& filename, FeatureMap& map);
    // Temporary file plus rename; throws UnableToCreateFile.
    void store(const std::string& filename, const FeatureMap& map);
  };
} // namespace Zelvor
