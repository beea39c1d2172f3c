// Fuzz target: the UniProtKB XML reader of ExtendedFastaBuilder.
#include "FuzzSupport.h"

#include "source/UniProtXMLFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  return ZelvorFuzz::readAs("in.xml", data, size, [](const std::string& f) {
    Zelvor::UniProtXMLFile reader;
    reader.load(f, [](Zelvor::UniProtEntry&&) {});
  });
}
