// Fuzz target: the mzML reader.
#include "FuzzSupport.h"

#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/MSExperiment.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The MSExperiment is fresh for each input; readAs writes the bytes to scratch()/in.mzML and
  // swallows BaseException refusals.
  return ZelvorFuzz::readAs("in.mzML", data, size, [](const std::string& f) { Zelvor::MSExperiment e; Zelvor::MzMLFile().load(f, e); });
}
