// Fuzz target: the sqMass (SQLite) reader.
#include "FuzzSupport.h"

#include <zelvor/format/sqmass/SqMassFile.h>
#include <zelvor/kernel/MSExperiment.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The input is loaded from scratch()/in.sqMass into a fresh experiment; a BaseException is the
  // expected refusal.
  return ZelvorFuzz::readAs("in.sqMass", data, size, [](const std::string& f) { Zelvor::MSExperiment e; Zelvor::SqMassFile().load(f, e); });
}
