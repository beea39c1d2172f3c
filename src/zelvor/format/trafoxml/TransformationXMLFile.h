// trafoXML: a retention-time transformation with its model settings and data points.
//
// Layout (version 1.0):
//   <TrafoXML version="1.0">
//     <Transformation name="<model type>">
//       <Param type="int|float|string" name=".." value=".."/>*
//       <Pairs count="n"> <Pair from=".." to=".." note=".."/>* </Pairs>
//     </Transformation>
//   </TrafoXML>
// The model is refitted from the data and settings when the file is read; derived settings ("slope" and
// "intercept" of a linear model with data) are not written.
#pragma once

#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <string>

namespace Zelvor
{
  class TransformationXMLFile : public Internal::XMLFile
  {
  public:
    TransformationXMLFile();
    // Throws FileNotFound, FileNotReadable, ParseError (also for a model that cannot be fitted to the stored data).
    void load(const std::string& filename, TransformationDescription& transformation, bool fit_model = true);
    // Temporary file plus rename; throws UnableToCreateFile.
    void store(const std::string& filename, const TransformationDescription& transformation);
  };
} // namespace Zelvor
