// Loads the raw files of one DIA run as SWATH maps (see SwathMapCollector): mzML (whole or
// split into one file per window, in memory, cached or on disc), mzXML, sqMass and Bruker
// timsTOF .d (diaPASEF windows with their ion-mobility bounds). Thermo .raw is refused with a
// clear error. Every loader fills `settings` with the run's metadata.
//
// Read modes: "onDisc" reads spectra from the mzML file on demand; "cache" streams the run into
// one indexed mzML file per window under the temporary directory (the run is never held in
// memory) and reads them back from there on demand; any other value keeps the spectra in memory.
#pragma once

#include <zelvor/analysis/dia/runs/SwathMap.h>
#include <zelvor/base/ProgressLogger.h>

#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  class ExperimentalSettings;
  class MSExperiment;
  namespace Interfaces
  {
    class IMSDataConsumer;
  }

  class SwathFile : public ProgressLogger
  {
  public:
    using Settings = std::shared_ptr<ExperimentalSettings>;

    // One file per window (and MS1); the maps of all files in file order. With `map_files` given,
    // it receives the file of every map. Throws IllegalArgument for an empty list.
    std::vector<Glimra::SwathMap> loadSplit(std::vector<std::string> files, const std::string& temp_dir,
                                            const Settings& settings, const std::string& read_options = "normal",
                                            std::vector<std::string>* map_files = nullptr);
    std::vector<Glimra::SwathMap> loadMzML(const std::string& file, const std::string& temp_dir, const Settings& settings,
                                           const std::string& read_options = "normal",
                                           Interfaces::IMSDataConsumer* plugin_consumer = nullptr);
    std::vector<Glimra::SwathMap> loadMzXML(const std::string& file, const std::string& temp_dir,
                                            const Settings& settings, const std::string& read_options = "normal");
    std::vector<Glimra::SwathMap> loadOnDisc(const std::string& file, const Settings& settings,
                                             Interfaces::IMSDataConsumer* plugin_consumer = nullptr);
    std::vector<Glimra::SwathMap> loadSqMass(const std::string& file, const Settings& settings);
    // Always throws Exception::FileNotReadable (no vendor reader in this suite).
    std::vector<Glimra::SwathMap> loadThermoRaw(const std::string& file, const std::string& temp_dir,
                                                const Settings& settings, const std::string& read_options = "normal",
                                                Interfaces::IMSDataConsumer* plugin_consumer = nullptr);
    std::vector<Glimra::SwathMap> loadBrukerTdf(const std::string& file, const std::string& temp_dir,
                                                const Settings& settings, const std::string& read_options = "normal");

    // The maps of an experiment already in memory (spectra are moved out of it).
    static std::vector<Glimra::SwathMap> mapsFromExperiment(MSExperiment& experiment, const std::string& file,
                                                            const std::string& temp_dir,
                                                            const std::string& read_options);
  };
} // namespace Zelvor
