// Fuzz target: the SWATH window file and its assignment to the maps of a run.
#include "FuzzSupport.h"

#include <zelvor/analysis/dia/runs/SwathWindowLoader.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  return ZelvorFuzz::readAs("windows.txt", data, size, [](const std::string& f) {
    std::vector<double> lower, upper;
    Zelvor::SwathWindowLoader::readSwathWindows(f, lower, upper);
    std::vector<Glimra::SwathMap> maps(lower.size());
    for (std::size_t i = 0; i < maps.size(); ++i)
    {
      maps[i].lower = 400.0 + 25.0 * static_cast<double>(i);
      maps[i].upper = maps[i].lower + 25.0;
      maps[i].center = maps[i].lower + 12.5;
    }
    Zelvor::SwathWindowLoader::annotateSwathMapsFromFile(f, maps, true, false);
  });
}
