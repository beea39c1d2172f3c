// Fuzz target: the trafoXML reader.
#include "FuzzSupport.h"

#include <zelvor/format/trafoxml/TransformationXMLFile.h>
#include <zelvor/kernel/TransformationDescription.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The input is written to scratch()/in.trafoXML and loaded into a new TransformationDescription;
  // only a BaseException is swallowed as a refusal.
  return ZelvorFuzz::readAs("in.trafoXML", data, size, [](const std::string& f) { Zelvor::TransformationDescription t; Zelvor::TransformationXMLFile().load(f, t); });
}
