/*
 * Rejects Thermo .raw input. load never opens the file; it only throws FileNotReadable with the
 * text from unsupportedMessage, so callers that check inputs early report the same wording.
 */
#include <zelvor/format/thermo/ThermoRawFile.h>

#include <zelvor/base/Exception.h>

namespace Zelvor
{
  std::string ThermoRawFile::unsupportedMessage()
  {
    return "Thermo .raw files are not supported; convert them to mzML first (for example with msconvert or "
           "ThermoRawFileParser)";
  }

  void ThermoRawFile::load(const std::string& filename, MSExperiment&) const
  {
    throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename, unsupportedMessage());
  }
} // namespace Zelvor
