// Pieces shared by the featureXML and consensusXML readers and writers: processing records and text numbers.
#pragma once

#include <zelvor/format/xml/XMLAttributes.h>
#include <zelvor/kernel/DataProcessing.h>

#include <string>
#include <string_view>
#include <vector>

namespace Zelvor::Internal
{
  class XMLHandler;
}

namespace Zelvor::Internal::MapXML
{
  // Reads the <dataProcessing> blocks written by writeDataProcessing into a list of records.
  // The owning handler offers its element events; the reader takes the ones it knows.
  class DataProcessingReader
  {
  public:
    DataProcessingReader(const XMLHandler& handler, std::vector<DataProcessing>& records);

    // True when the event was consumed.
    bool startElement(std::string_view name, const XMLAttributes& attributes);
    bool endElement(std::string_view name);
    // The software or the record that a UserParam now belongs to; null outside a block.
    MetaInfoInterface* metaTarget();

  private:
    const XMLHandler& handler_;
    std::vector<DataProcessing>& records_;
    bool in_processing_ = false;
    bool in_software_ = false;
  };

  // <dataProcessing completion_time=".."><software name=".." version=".."/><processingAction name=".."/>
  // <UserParam/></dataProcessing>
  void writeDataProcessing(std::string& out, const std::vector<DataProcessing>& records, int indent);
  void appendDouble(std::string& out, double value);
  void appendMetaValues(std::string& out, const MetaInfoInterface& meta, int indent);
  std::string tabs(int n);
} // namespace Zelvor::Internal::MapXML
