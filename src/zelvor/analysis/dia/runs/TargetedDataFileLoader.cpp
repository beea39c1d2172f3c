/*
 * Forwards every argument to a newly built SwathFile's loadMzML and returns the SWATH maps it
 * produces.
 */
#include <zelvor/analysis/dia/runs/TargetedDataFileLoader.h>

#include <zelvor/analysis/dia/runs/SwathFile.h>

namespace Zelvor
{
  std::vector<Glimra::SwathMap> TargetedDataFileLoader::loadFile(const std::string& file, const std::string& temp_dir,
                                                                 const std::shared_ptr<ExperimentalSettings>& settings,
                                                                 const std::string& read_options,
                                                                 Interfaces::IMSDataConsumer* plugin_consumer)
  {
    // Each call builds its own loader, so no loader state carries over between calls.
    SwathFile loader;
    return loader.loadMzML(file, temp_dir, settings, read_options, plugin_consumer);
  }
} // namespace Zelvor
