// Fuzz target: the mzXML reader.
#include "FuzzSupport.h"

#include <zelvor/format/mzxml/MzXMLFile.h>
#include <zelvor/kernel/MSExperiment.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The bytes become scratch()/in.mzXML and load into a new experiment; a crash or any exception
  // that is not a BaseException is a finding.
  return ZelvorFuzz::readAs("in.mzXML", data, size, [](const std::string& f) { Zelvor::MSExperiment e; Zelvor::MzXMLFile().load(f, e); });
}
