// Fuzz target: the featureXML reader.
#include "FuzzSupport.h"

#include <zelvor/format/featurexml/FeatureXMLFile.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The input is written to scratch()/in.featureXML and loaded into a new map; only a
  // BaseException is treated as an expected refusal.
  return ZelvorFuzz::readAs("in.featureXML", data, size, [](const std::string& f) { Zelvor::FeatureMap m; Zelvor::FeatureXMLFile().load(f, m); });
}
