// Thermo .raw files need the vendor's reader library, which the suite does not use. The class
// gives callers (file-type dispatch, DIA loaders) one clear error for them.
#pragma once

#include <string>

namespace Zelvor
{
  class MSExperiment;

  class ThermoRawFile
  {
  public:
    // The text of the error, e.g. for messages of callers that check inputs up front.
    static std::string unsupportedMessage();
    // Always throws Exception::FileNotReadable naming the file and unsupportedMessage().
    [[noreturn]] void load(const std::string& filename, MSExperiment& experiment) const;
  };
} // namespace Zelvor
