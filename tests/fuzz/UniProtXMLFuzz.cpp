// Fuzz target: the UniProtKB XML reader.
#include "FuzzSupport.h"

#include <zelvor/format/uniprot/UniProtXMLFile.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  return ZelvorFuzz::readAs("in.xml", data, size, [](const std::string& f) {
    Zelvor::UniProtXMLFile reader;
    // The callback takes each parsed entry and drops it, so only the parsing itself is exercised.
    reader.load(f, [](Zelvor::UniProtEntry&&) {});
  });
}
