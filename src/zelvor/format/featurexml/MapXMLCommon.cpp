/*
 * Helpers shared by the map readers and writers: tab padding, number and meta-value text, the
 * common document head and buffer flushing. DataProcessingReader claims <dataProcessing>,
 * <software> and <processingAction> events from the owning handler. Two flags track which of these
 * nested blocks is open.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/featurexml/MapXMLCommon.h>
#include <zelvor/format/idxml/IdentificationXML.h>
#include <zelvor/format/userparam/UserParamXML.h>
#include <zelvor/format/xml/XMLEscape.h>
#include <zelvor/format/xml/XMLHandler.h>

#include <array>
#include <sstream>

namespace Zelvor::Internal::MapXML
{

  // A negative count gives no padding.
  std::string tabs(int n) { return std::string(std::size_t(n > 0 ? n : 0), '\t'); }

  void appendDouble(std::string& out, double value) { StringUtils::appendToStr(out, value, true); }

  void appendMetaValues(std::string& out, const MetaInfoInterface& meta, int indent)
  {
    // Nothing is written for empty meta data, so no empty block appears.
    if (meta.isMetaEmpty()) return;
    std::ostringstream os;
    // UserParamXML writes to a stream, so its text passes through an ostringstream into the
    // buffer.
    UserParamXML::write(os, meta, indent);
    out += os.str();
  }

  void writeMapHead(std::string& out, const std::string& document_id, const std::vector<DataProcessing>& processing,
                    const IdentificationXMLWriter& ids, const PeptideIdentificationList& unassigned,
                    const std::function<void(std::string&)>& flush)
  {
    // Without a document_id the attribute is left out; either way this closes the root tag the
    // caller opened.
    if (!document_id.empty()) out += " document_id=\"" + XMLEscape::attribute(document_id) + "\"";
    out += ">\n";
    writeDataProcessing(out, processing, 1);
    ids.writeSearchParameters(out, 1);
    ids.writeRuns(out, 1, nullptr);
    for (const auto& id : unassigned)
    {
      ids.writePeptide(out, id, 1, "UnassignedPeptideIdentification", true);
      // Unassigned identifications can be many, so the buffer may be flushed between them.
      if (out.size() > (1u << 20)) flush(out);
    }
  }

  void flushTo(std::ostream& os, std::string& buffer)
  {
    os.write(buffer.data(), std::streamsize(buffer.size()));
    buffer.clear();
  }

  void writeDataProcessing(std::string& out, const std::vector<DataProcessing>& records, int indent)
  {
    const std::string pad = tabs(indent);
    for (const auto& record : records)
    {
      // A null completion time is written as an empty attribute, which the reader skips.
      out += pad + "<dataProcessing completion_time=\"" + XMLEscape::attribute((record.getCompletionTime().isNull() ? std::string() : record.getCompletionTime().toString("yyyy-MM-ddThh:mm:ss"))) + "\">\n";
      out += pad + "\t<software name=\"" + XMLEscape::attribute(record.getSoftware().getName()) + "\" version=\"" +
             XMLEscape::attribute(record.getSoftware().getVersion()) + "\">\n";
      // Software meta values sit two tabs inside the record, and the record's own meta values one
      // tab inside.
      appendMetaValues(out, record.getSoftware(), indent + 2);
      out += pad + "\t</software>\n";
      for (auto action : record.getProcessingActions())
      {
        out += pad + "\t<processingAction name=\"" + DataProcessing::actionName(action) + "\"/>\n";
      }
      appendMetaValues(out, record, indent + 1);
      out += pad + "</dataProcessing>\n";
    }
  }
  DataProcessingReader::DataProcessingReader(const XMLHandler& handler, std::vector<DataProcessing>& records) :
    handler_(handler), records_(records)
  {
  }

  bool DataProcessingReader::startElement(std::string_view name, const XMLAttributes& attributes)
  {
    if (name == "dataProcessing")
    {
      // The record is added at its start tag, so software and actions that follow fill
      // records_.back().
      records_.emplace_back();
      const std::string time = attributes.valueUTF8("completion_time");
      if (!time.empty())
      {
        try
        {
          records_.back().setCompletionTime(DateTime::fromString(time));
        }
        catch (const Exception::ParseError&)
        {
          // A completion time that fails to parse stops the whole load.
          handler_.fatalError("invalid completion_time '" + time + "'");
        }
      }
      in_processing_ = true;
      return true;
    }
    // These tags are claimed only inside a record; elsewhere false hands them back to the handler.
    if (name == "software" && in_processing_)
    {
      auto& software = records_.back().getSoftware();
      software.setName(attributes.valueUTF8("name"));
      software.setVersion(attributes.valueUTF8("version"));
      in_software_ = true;
      return true;
    }
    if (name == "processingAction" && in_processing_)
    {
      try
      {
        records_.back().getProcessingActions().insert(DataProcessing::actionFromName(attributes.valueUTF8("name")));
      }
      catch (const Exception::ElementNotFound&)
      {
        // An action name unknown to DataProcessing stops the load.
        handler_.fatalError("unknown processing action '" + attributes.valueUTF8("name") + "'");
      }
      return true;
    }
    return false;
  }

  bool DataProcessingReader::endElement(std::string_view name)
  {
    // End tags are claimed only while their block is open, so an unrelated end tag passes back to
    // the handler.
    if (name == "software" && in_software_)
    {
      in_software_ = false;
      return true;
    }
    if (name == "dataProcessing" && in_processing_)
    {
      in_processing_ = false;
      return true;
    }
    return false;
  }

  MetaInfoInterface* DataProcessingReader::metaTarget()
  {
    // Software is checked first because it is nested inside a record.
    if (in_software_) return &records_.back().getSoftware();
    if (in_processing_) return &records_.back();
    return nullptr;
  }
} // namespace Zelvor::Internal::MapXML
