// Pieces shared by the featureXML and consensusXML readers and writers: processing records and text numbers.
#pragma once

#include <zelvor/format/xml/XMLAttributes.h>
#include <zelvor/kernel/DataProcessing.h>

#include <string>
#include <string_view>
#include <vector>

namespace Zelvor::Internal::MapXML
{
  // <dataProcessing completion_time=".."><software name=".." version=".."/><processingAction name=".."/>
  // <UserParam/></dataProcessing>
  void writeDataProcessing(std::string& out, const std::vector<DataProcessing>& records, int indent);
  void appendDouble(std::string& out, double value);
  void appendMetaValues(std::string& out, const MetaInfoInterface& meta, int indent);
  std::string tabs(int n);
} // namespace Zelvor::Internal::MapXML
