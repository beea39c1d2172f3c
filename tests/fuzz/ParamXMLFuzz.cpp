// Fuzz target: INI parameter files.
#include "FuzzSupport.h"

#include <zelvor/base/Param.h>
#include <zelvor/format/param/ParamXMLFile.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // No values are set on p before load; the input is scratch()/in.ini, and readAs swallows
  // BaseException refusals.
  return ZelvorFuzz::readAs("in.ini", data, size, [](const std::string& f) { Zelvor::Param p; Zelvor::ParamXMLFile().load(f, p); });
}
