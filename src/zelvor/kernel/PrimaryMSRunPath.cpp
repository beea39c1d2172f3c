/*
 * Reads and writes the spectra file paths that any meta-holding object keeps as the "spectra_data"
 * meta value. An empty list removes the entry instead of storing an empty one.
 */
#include <zelvor/kernel/PrimaryMSRunPath.h>

#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/MetaInfoInterface.h>

namespace Zelvor::PrimaryMSRunPath
{
  void get(const MetaInfoInterface& holder, std::vector<std::string>& paths)
  {
    // Clearing first means an absent value leaves the list empty rather than holding old contents.
    paths.clear();
    if (holder.metaValueExists("spectra_data")) paths = holder.getMetaValue("spectra_data").toStringVector();
  }

  void set(MetaInfoInterface& holder, const std::vector<std::string>& paths)
  {
    if (paths.empty()) holder.removeMetaValue("spectra_data");
    else holder.setMetaValue("spectra_data", DataValue(paths));
  }

  void set(MetaInfoInterface& holder, const std::vector<std::string>& paths, const MSExperiment& run)
  {
    // The given paths take precedence. The run's loaded file is used only when no paths are given
    // and that file path is not empty; if both are empty, the entry is removed.
    if (!paths.empty() || run.getLoadedFilePath().empty()) set(holder, paths);
    else set(holder, std::vector<std::string>{run.getLoadedFilePath()});
  }
} // namespace Zelvor::PrimaryMSRunPath
