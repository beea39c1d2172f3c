// Fuzz target: the FASTA reader.
#include "FuzzSupport.h"

#include <zelvor/format/fasta/FASTAFile.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // Each input is written to scratch()/in.fasta and loaded into a fresh vector; readAs swallows
  // BaseException refusals.
  return ZelvorFuzz::readAs("in.fasta", data, size, [](const std::string& f) { std::vector<Zelvor::FASTAEntry> e; Zelvor::FASTAFile::load(f, e); });
}
