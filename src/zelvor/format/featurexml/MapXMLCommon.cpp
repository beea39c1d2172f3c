#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/featurexml/MapXMLCommon.h>
#include <zelvor/format/userparam/UserParamXML.h>
#include <zelvor/format/xml/XMLEscape.h>

#include <array>
#include <sstream>

namespace Zelvor::Internal::MapXML
{

  std::string tabs(int n) { return std::string(std::size_t(n > 0 ? n : 0), '\t'); }

  void appendDouble(std::string& out, double value) { StringUtils::appendToStr(out, value, true); }

  void appendMetaValues(std::string& out, const MetaInfoInterface& meta, int indent)
  {
    if (meta.isMetaEmpty()) return;
    std::ostringstream os;
    UserParamXML::write(os, meta, indent);
    out += os.str();
  }

  void writeDataProcessing(std::string& out, const std::vector<DataProcessing>& records, int indent)
  {
    const std::string pad = tabs(indent);
    for (const auto& record : records)
    {
      out += pad + "<dataProcessing completion_time=\"" + XMLEscape::attribute((record.getCompletionTime().isNull() ? std::string() : record.getCompletionTime().toString("yyyy-MM-ddThh:mm:ss"))) + "\">\n";
      out += pad + "\t<software name=\"" + XMLEscape::attribute(record.getSoftware().getName()) + "\" version=\"" +
             XMLEscape::attribute(record.getSoftware().getVersion()) + "\">\n";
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
} // namespace Zelvor::Internal::MapXML
