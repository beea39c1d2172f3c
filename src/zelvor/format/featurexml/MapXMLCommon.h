// Pieces shared by the featureXML and consensusXML readers and writers: processing records and text numbers.
#pragma once

#include <zelvor/format/xml/XMLAttributes.h>
#include <zelvor/tmpdeps/DataProcessing.h>

#include <string>
#include <string_view>
#include <vector>

namespace Zelvor::Internal::MapXML
{
  // <dataProcessing completion_time=".."><software name=".." version=".."/><processingAction name=".."/>
  // <UserParam/></dataProcessing>
  void writeDataProcessing(std::string& out, const std::vector<DataProcessing>& records, int indent);
  const char* actionName(DataProcessing::ProcessingAction action);
  // Throws ElementNotFound for an unknown name.
  DataProcessing::ProcessingAction actionFromName(std::string_view name);
  void appendDouble(std::string& out, double value);
  void appendMetaValues(std::string& out, const MetaInfoInterface& meta, int indent);
  std::string tabs(int n);
} // namespace Zelvor::Internal::MapXML
