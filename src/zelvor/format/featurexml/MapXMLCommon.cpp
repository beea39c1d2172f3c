#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/featurexml/MapXMLCommon.h>
#include <zelvor/format/userparam/UserParamXML.h>
#include <zelvor/format/xml/XMLEscape.h>

#include <array>
#include <sstream>

namespace Zelvor::Internal::MapXML
{
  namespace
  {
    constexpr std::array<const char*, DataProcessing::SIZE_OF_PROCESSINGACTION> action_names = {
      "DATA_PROCESSING", "CHARGE_DECONVOLUTION", "DEISOTOPING", "SMOOTHING", "CHARGE_CALCULATION", "PRECURSOR_RECALCULATION",
      "BASELINE_REDUCTION", "PEAK_PICKING", "ALIGNMENT", "CALIBRATION", "NORMALIZATION", "FILTERING", "QUANTITATION",
      "FEATURE_GROUPING", "IDENTIFICATION_MAPPING", "FORMAT_CONVERSION", "CONVERSION_MZDATA", "CONVERSION_MZML",
      "CONVERSION_MZXML", "CONVERSION_DTA", "IDENTIFICATION", "ION_MOBILITY_BINNING"};
  } // namespace

  std::string tabs(int n) { return std::string(std::size_t(n > 0 ? n : 0), '\t'); }

  const char* actionName(DataProcessing::ProcessingAction action) { return action_names.at(std::size_t(action)); }

  DataProcessing::ProcessingAction actionFromName(std::string_view name)
  {
    for (std::size_t i = 0; i < action_names.size(); ++i)
      if (name == action_names[i]) return DataProcessing::ProcessingAction(i);
    throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, std::string(name));
  }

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
      out += pad + "<dataProcessing completion_time=\"" + XMLEscape::attribute(record.getCompletionTime()) + "\">\n";
      out += pad + "\t<software name=\"" + XMLEscape::attribute(record.getSoftware().getName()) + "\" version=\"" +
             XMLEscape::attribute(record.getSoftware().getVersion()) + "\">\n";
      appendMetaValues(out, record.getSoftware(), indent + 2);
      out += pad + "\t</software>\n";
      for (auto action : record.getProcessingActions())
      {
        out += pad + "\t<processingAction name=\"" + actionName(action) + "\"/>\n";
      }
      appendMetaValues(out, record, indent + 1);
      out += pad + "</dataProcessing>\n";
    }
  }
} // namespace Zelvor::Internal::MapXML
