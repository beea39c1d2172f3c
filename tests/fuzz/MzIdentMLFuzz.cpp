// Fuzz target: the mzIdentML reader.
#include "FuzzSupport.h"

#include <zelvor/format/mzidentml/MzIdentMLFile.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The input goes to scratch()/in.mzid, and the protein and peptide lists are fresh on each call.
  return ZelvorFuzz::readAs("in.mzid", data, size, [](const std::string& f) {
    std::vector<Zelvor::ProteinIdentification> proteins;
    Zelvor::PeptideIdentificationList peptides;
    // An exception that is not a BaseException escapes readAs and becomes a finding.
    Zelvor::MzIdentMLFile().load(f, proteins, peptides);
  });
}
