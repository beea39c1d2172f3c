// The mzML loader of the DIA tools for every read mode but "onDisc" (see SwathFile).
#pragma once

#include <zelvor/analysis/dia/runs/SwathMap.h>

#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  class ExperimentalSettings;
  namespace Interfaces
  {
    class IMSDataConsumer;
  }

  class TargetedDataFileLoader
  {
  public:
    static std::vector<Glimra::SwathMap> loadFile(const std::string& file, const std::string& temp_dir,
                                                  const std::shared_ptr<ExperimentalSettings>& settings,
                                                  const std::string& read_options,
                                                  Interfaces::IMSDataConsumer* plugin_consumer = nullptr);
  };
} // namespace Zelvor
