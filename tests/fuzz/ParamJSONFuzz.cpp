// Fuzz target: JSON parameter files (against a parameter tree of each value kind).
#include "FuzzSupport.h"

#include <zelvor/base/Param.h>
#include <zelvor/format/param/ParamJSONFile.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  return ZelvorFuzz::readAs("in.json", data, size, [](const std::string& f) {
    Zelvor::Param p;
    p.setValue("in", "", "input");
    p.setValue("threshold", 0.5, "a double");
    p.setValue("algorithm:count", 3, "an int");
    p.setValue("list", std::vector<std::string>{"a"}, "a list");
    (void)Zelvor::ParamJSONFile::load(f, p);
  });
}
