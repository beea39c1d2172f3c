// Pieces shared by the featureXML and consensusXML readers and writers: processing records and text numbers.
#pragma once

#include <zelvor/format/xml/XMLAttributes.h>
#include <zelvor/kernel/DataProcessing.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvor::Internal
{
  class XMLHandler;
  class IdentificationXMLWriter;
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

  // The part of a map document that featureXML and consensusXML share, after the root element's
  // own attributes: the document_id attribute (when set) closing the root tag, then the processing
  // records, the identification runs and the unassigned identifications. `flush` empties `out`
  // into the file whenever it grows past 1 MiB.
  void writeMapHead(std::string& out, const std::string& document_id, const std::vector<DataProcessing>& processing,
                    const IdentificationXMLWriter& ids, const PeptideIdentificationList& unassigned,
                    const std::function<void(std::string&)>& flush);
  // Writes the buffer to the stream and empties it.
  void flushTo(std::ostream& os, std::string& buffer);
  void appendMetaValues(std::string& out, const MetaInfoInterface& meta, int indent);
  std::string tabs(int n);
} // namespace Zelvor::Internal::MapXML
