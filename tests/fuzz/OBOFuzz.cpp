// Fuzz target: the OBO reader.
#include "FuzzSupport.h"

#include <zelvor/format/obo/ControlledVocabulary.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // Loads the input as an OBO file under the name "X"; readAs swallows BaseException refusals.
  return ZelvorFuzz::readAs("in.obo", data, size, [](const std::string& f) { Zelvor::ControlledVocabulary cv; cv.loadFromOBO("X", f); });
}
