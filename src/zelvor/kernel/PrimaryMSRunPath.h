// The paths of the spectra files a map was made from, kept as the meta value "spectra_data".
#pragma once

#include <string>
#include <vector>

namespace Zelvor
{
  class MetaInfoInterface;
  class MSExperiment;

  namespace PrimaryMSRunPath
  {
    void get(const MetaInfoInterface& holder, std::vector<std::string>& paths);
    // An empty list removes the meta value.
    void set(MetaInfoInterface& holder, const std::vector<std::string>& paths);
    // The given paths, or, when there are none, the file the run was loaded from.
    void set(MetaInfoInterface& holder, const std::vector<std::string>& paths, const MSExperiment& run);
  } // namespace PrimaryMSRunPath
} // namespace Zelvor
