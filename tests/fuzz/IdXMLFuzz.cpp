// Fuzz target: the idXML reader.
#include "FuzzSupport.h"

#include <zelvor/format/idxml/IdXMLFile.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // Each call rewrites scratch()/in.idXML with fopen "wb", so the reader sees only the current
  // input.
  return ZelvorFuzz::readAs("in.idXML", data, size, [](const std::string& f) {
    std::vector<Zelvor::ProteinIdentification> proteins;
    Zelvor::PeptideIdentificationList peptides;
    // A BaseException here is the expected refusal.
    Zelvor::IdXMLFile().load(f, proteins, peptides);
  });
}
