// Fuzz target: the consensusXML reader.
#include "FuzzSupport.h"

#include <zelvor/format/consensusxml/ConsensusXMLFile.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The input becomes scratch()/in.consensusXML; only a BaseException counts as a refusal, and
  // anything else escapes as a finding.
  return ZelvorFuzz::readAs("in.consensusXML", data, size, [](const std::string& f) { Zelvor::ConsensusMap m; Zelvor::ConsensusXMLFile().load(f, m); });
}
