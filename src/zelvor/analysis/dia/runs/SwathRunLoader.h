// Loads the files of one DIA run as SWATH maps and checks their isolation windows: all maps of
// one kind (spectra or chromatograms only), no gap or overlap between windows (unless forced or
// PRM), and, with split input, no window held by two files.
#pragma once

#include <zelvor/analysis/dia/runs/SwathMap.h>
#include <zelvor/base/ProgressLogger.h>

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

  struct SwathLoadOptions
  {
    bool split_file = false;        // each file holds some windows of the one run
    std::string cache_dir;          // where read mode "cache" writes its files
    std::string read_mode = "normal";
    std::string swath_windows_file; // windows to annotate the maps with; empty: none
    double min_upper_edge_dist = 0.0;
    bool force = false; // a gap or overlap between windows is only warned about
    bool sort_swath_maps = false;
    bool prm = false;   // overlapping windows are expected
    Interfaces::IMSDataConsumer* plugin_consumer = nullptr;
    ProgressLogger::LogType log_type = ProgressLogger::NO_PROGRESS;
    int debug_level = 0;
  };

  // One run's maps with the file each came from.
  struct SwathRunFiles
  {
    std::shared_ptr<ExperimentalSettings> settings; // made when empty
    std::vector<Glimra::SwathMap> maps;
    std::vector<std::string> map_files;
  };

  namespace SwathRunLoader
  {
    // Loads the files of one run. False after an error line when the windows have a gap or
    // overlap (and neither force nor prm is set), or, with split_file, when two files hold the
    // same isolation window (whole runs); failures of the input are exceptions.
    bool load(const std::vector<std::string>& files, const SwathLoadOptions& options, SwathRunFiles& run);

    // True when some map that is not an MS1 map has both ion-mobility bounds at least 0 (diaPASEF).
    bool hasPasefWindows(const std::vector<Glimra::SwathMap>& maps);
  } // namespace SwathRunLoader
} // namespace Zelvor
