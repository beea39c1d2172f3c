// Helpers shared by the data-dependent quantification workflows.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Zelvor::DDAWorkflowCommons
{
  // Absolute spectra path -> identification path, pairing the lists by position. Lists of different
  // lengths throw InvalidParameter; a spectra file named twice throws InvalidParameter.
  std::map<std::string, std::string> mapMzML2Ids(const std::vector<std::string>& spectra, const std::vector<std::string>& identifications);
} // namespace Zelvor::DDAWorkflowCommons
