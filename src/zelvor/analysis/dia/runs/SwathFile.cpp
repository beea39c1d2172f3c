/*
 * Turns a DIA run file, or the several files of one split run, into SWATH maps. Most readers
 * either stream spectra straight into a SwathMapCollector or load a whole experiment and then feed
 * it to one; in read mode "cache" the collector is first set to cache into a temporary directory.
 * For mzML, the "onDisc" mode instead makes one metadata pass and returns maps whose spectra are
 * read from the indexed file on request. Except on the Thermo path, loaders copy the run's
 * experimental settings into the caller's object when one is given.
 */
#include <zelvor/analysis/dia/runs/SwathFile.h>

#include <zelvor/analysis/dia/runs/SpectrumAccessOnDisc.h>
#include <zelvor/analysis/dia/runs/SwathMapCollector.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/format/bruker/BrukerTimsFile.h>
#include <zelvor/format/mzml/IndexedMzMLFile.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/format/mzxml/MzXMLFile.h>
#include <zelvor/format/sqmass/SqMassFile.h>
#include <zelvor/format/thermo/ThermoRawFile.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace Zelvor
{
  namespace
  {
    // Read mode "cache": the collector writes every window to a file of its own while the run streams in.
    void prepareCache(SwathMapCollector& collector, const std::string& file, const std::string& temp_dir,
                      const std::string& read_options)
    {
      // Every mode other than "cache" leaves the collector unchanged here.
      if (read_options != "cache") return;
      // An empty temp_dir falls back to the system temporary directory; a missing directory is
      // created, and failing to create it throws UnableToCreateFile.
      const std::string dir = temp_dir.empty() ? File::getTempDirectory() : temp_dir;
      if (!File::isDirectory(dir) && !File::makeDir(dir))
      {
        throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, dir,
                                            "cannot create the cache directory");
      }
      // The file stem plus a unique name keeps the cache of one load apart from other runs, and
      // from the same file loaded again.
      collector.cacheTo(dir, File::stemName(file) + "_" + File::getUniqueName(false));
    }

    void fillSettings(const std::shared_ptr<ExperimentalSettings>& settings, const ExperimentalSettings& from,
                      const std::string& file)
    {
      // A null pointer means the caller wants no settings; otherwise the settings are overwritten
      // wholesale and tagged with the file path.
      if (!settings) return;
      *settings = from;
      settings->setLoadedFilePath(file);
    }
  } // namespace

  std::vector<Glimra::SwathMap> SwathFile::mapsFromExperiment(MSExperiment& experiment, const std::string& file,
                                                              const std::string& temp_dir,
                                                              const std::string& read_options)
  {
    SwathMapCollector collector;
    prepareCache(collector, file, temp_dir, read_options);
    // Spectra are fed in experiment order, then chromatograms; the experiment is cleared
    // afterwards, so callers cannot rely on its contents after this call.
    for (auto& s : experiment.getSpectra()) collector.consumeSpectrum(s);
    for (auto& c : experiment.getChromatograms()) collector.consumeChromatogram(c);
    experiment.clear(false);
    return collector.takeMaps();
  }

  std::vector<Glimra::SwathMap> SwathFile::loadSplit(std::vector<std::string> files, const std::string& temp_dir,
                                                     const Settings& settings, const std::string& read_options,
                                                     std::vector<std::string>* map_files)
  {
    // An empty file list throws IllegalArgument rather than returning no maps.
    if (files.empty())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "No input files given for the split DIA run.");
    }
    std::vector<Glimra::SwathMap> maps;
    // When given, map_files is kept parallel to the returned maps: entry j names the file that map
    // j came from. Example: file a with 3 maps and file b with 2 give a, a, a, b, b.
    if (map_files) map_files->clear();
    startProgress(0, static_cast<std::int64_t>(files.size()), "Loading SWATH files");
    for (std::size_t i = 0; i < files.size(); ++i)
    {
      setProgress(static_cast<std::int64_t>(i));
      // The settings of the first file describe the run.
      auto file_settings = i == 0 ? settings : std::make_shared<ExperimentalSettings>();
      std::vector<Glimra::SwathMap> part;
      switch (FileHandler::getTypeByFileName(files[i]))
      {
        case FileTypes::MZXML: part = loadMzXML(files[i], temp_dir, file_settings, read_options); break;
        case FileTypes::SQMASS: part = loadSqMass(files[i], file_settings); break;
        case FileTypes::BRUKER_D: part = loadBrukerTdf(files[i], temp_dir, file_settings, read_options); break;
        case FileTypes::RAW: part = loadThermoRaw(files[i], temp_dir, file_settings, read_options); break;
        // Every type not listed above, mzML included, goes through the mzML reader.
        default: part = loadMzML(files[i], temp_dir, file_settings, read_options); break;
      }
      maps.insert(maps.end(), part.begin(), part.end());
      if (map_files) map_files->insert(map_files->end(), part.size(), files[i]);
    }
    endProgress();
    return maps;
  }

  std::vector<Glimra::SwathMap> SwathFile::loadMzML(const std::string& file, const std::string& temp_dir,
                                                    const Settings& settings, const std::string& read_options,
                                                    Interfaces::IMSDataConsumer* plugin_consumer)
  {
    // Read mode "onDisc" bypasses the collector and the cache altogether.
    if (read_options == "onDisc") return loadOnDisc(file, settings, plugin_consumer);
    MzMLFile reader;
    reader.setLogType(getLogType());
    SwathMapCollector collector(plugin_consumer);
    prepareCache(collector, file, temp_dir, read_options);
    // The collector is told when the reader is set to hand over spectra already sorted by m/z.
    if (reader.getOptions().getSortSpectraByMZ()) collector.expectSortedSpectra();
    MSExperiment run_settings;
    // Spectra stream into the collector as they are parsed; the run's experimental settings are
    // taken from run_settings afterwards.
    reader.transform(file, &collector, run_settings);
    fillSettings(settings, run_settings.getExperimentalSettings(), file);
    return collector.takeMaps();
  }

  std::vector<Glimra::SwathMap> SwathFile::loadMzXML(const std::string& file, const std::string& temp_dir,
                                                     const Settings& settings, const std::string& read_options)
  {
    MzXMLFile reader;
    reader.setLogType(getLogType());
    MSExperiment experiment;
    // mzXML is loaded whole first; the maps are then built from the loaded experiment, which is
    // cleared in the process.
    reader.load(file, experiment);
    fillSettings(settings, experiment.getExperimentalSettings(), file);
    return mapsFromExperiment(experiment, file, temp_dir, read_options);
  }

  std::vector<Glimra::SwathMap> SwathFile::loadOnDisc(const std::string& file, const Settings& settings,
                                                      Interfaces::IMSDataConsumer* plugin_consumer)
  {
    // One metadata pass (no peak data decoded) gives every spectrum's window and RT; the
    // spectra themselves are read through the file's index when asked for.
    class MetaCollector : public Interfaces::IMSDataConsumer
    {
    public:
      explicit MetaCollector(Interfaces::IMSDataConsumer* plugin) : plugin_(plugin) {}
      void consumeSpectrum(MSSpectrum& s) override
      {
        if (plugin_) plugin_->consumeSpectrum(s);
        // All MS1 spectra share one fixed key. A spectrum above MS level 1 is keyed by its full
        // window (m/z bounds, center, ion mobility bounds), compared exactly, so windows differing
        // in any bound form separate maps.
        Key key{true, 0, 0, 0, -1, -1};
        if (s.getMSLevel() > 1)
        {
          const auto [lower, upper, center, im_lower, im_upper] = SwathMapCollector::windowOf(s);
          key = Key{false, lower, upper, center, im_lower, im_upper};
        }
        // Linear search over the keys seen so far; keys and spectra stay parallel, with keys in
        // order of first appearance.
        auto it = std::find(keys.begin(), keys.end(), key);
        if (it == keys.end())
        {
          keys.push_back(key);
          spectra.emplace_back();
          it = keys.end() - 1;
        }
        // index counts every spectrum in file order, so each meta entry records the spectrum's
        // position in the file for the reads done later.
        spectra[static_cast<std::size_t>(it - keys.begin())].push_back(
          Glimra::SpectrumMeta{s.getRT(), static_cast<int>(s.getMSLevel()), s.getNativeID(), index++});
      }
      void consumeChromatogram(MSChromatogram& c) override
      {
        if (plugin_) plugin_->consumeChromatogram(c);
        ++chromatograms;
      }
      void setExpectedSize(std::size_t a, std::size_t b) override
      {
        if (plugin_) plugin_->setExpectedSize(a, b);
      }
      void setExperimentalSettings(const ExperimentalSettings& e) override
      {
        if (plugin_) plugin_->setExperimentalSettings(e);
      }
      using Key = std::tuple<bool, double, double, double, double, double>;
      std::vector<Key> keys;
      std::vector<std::vector<Glimra::SpectrumMeta>> spectra;
      std::size_t index = 0;
      std::size_t chromatograms = 0;

    private:
      Interfaces::IMSDataConsumer* plugin_;
    };

    auto indexed = std::make_shared<IndexedMzMLFile>(file);
    MzMLFile reader;
    reader.setLogType(getLogType());
    // No peak data is decoded in this pass; only the metadata of each spectrum is collected.
    reader.getOptions().setFillData(false);
    MetaCollector meta(plugin_consumer);
    MSExperiment run_settings;
    reader.transform(file, &meta, run_settings);
    fillSettings(settings, run_settings.getExperimentalSettings(), file);
    // The positions recorded above are used as file indices, so the count of spectra seen must
    // match the index; a mismatch throws ParseError.
    if (meta.index != indexed->getNrSpectra())
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, file,
                                  "the spectrum index does not match the spectra of the file");
    }

    std::vector<Glimra::SwathMap> maps;
    // MS1 first, then the windows in order of appearance.
    for (int pass = 0; pass < 2; ++pass)
    {
      // Pass 0 takes only the MS1 key and pass 1 the window keys, each in order of first
      // appearance.
      for (std::size_t k = 0; k < meta.keys.size(); ++k)
      {
        const auto& [ms1, lower, upper, center, im_lower, im_upper] = meta.keys[k];
        if (ms1 != (pass == 0)) continue;
        // The list is copied and stable-sorted by RT because the RT lookup of SpectrumAccessOnDisc
        // needs that order; equal RTs keep file order.
        auto list = meta.spectra[k];
        std::stable_sort(list.begin(), list.end(),
                         [](const Glimra::SpectrumMeta& a, const Glimra::SpectrumMeta& b) { return a.rt < b.rt; });
        Glimra::SwathMap m(lower, upper, center, im_lower, im_upper, ms1);
        // All maps share one indexed file; chromatograms stay off for these spectrum maps.
        m.sptr = std::make_shared<Glimra::SpectrumAccessOnDisc>(indexed, std::move(list));
        maps.push_back(std::move(m));
      }
    }
    // A file with chromatograms but no spectra still yields one default map through which the
    // chromatograms are reachable; a file with neither gives an empty result.
    if (maps.empty() && meta.chromatograms > 0)
    {
      Glimra::SwathMap m;
      m.sptr = std::make_shared<Glimra::SpectrumAccessOnDisc>(indexed, std::vector<Glimra::SpectrumMeta>(), true);
      maps.push_back(std::move(m));
    }
    return maps;
  }

  std::vector<Glimra::SwathMap> SwathFile::loadSqMass(const std::string& file, const Settings& settings)
  {
    SqMassFile reader;
    MSExperiment experiment;
    reader.load(file, experiment);
    fillSettings(settings, experiment.getExperimentalSettings(), file);
    // sqMass is loaded whole, and its maps never use a cache, whatever mode the caller asked for.
    return mapsFromExperiment(experiment, file, "", "normal");
  }

  std::vector<Glimra::SwathMap> SwathFile::loadThermoRaw(const std::string& file, const std::string&, const Settings&,
                                                         const std::string&, Interfaces::IMSDataConsumer*)
  {
    // Only the file name is used here; every other argument is ignored.
    MSExperiment unused;
    ThermoRawFile().load(file, unused); // throws: no vendor reader
    return {};
  }

  std::vector<Glimra::SwathMap> SwathFile::loadBrukerTdf(const std::string& file, const std::string& temp_dir,
                                                         const Settings& settings, const std::string& read_options)
  {
    BrukerTimsFile reader;
    reader.setLogType(getLogType());
    MSExperiment experiment;
    reader.load(file, experiment);
    fillSettings(settings, experiment.getExperimentalSettings(), file);
    // Bruker data is always loaded whole, so an "onDisc" request is read as "normal"; only "cache"
    // changes what the collector does.
    return mapsFromExperiment(experiment, file, temp_dir, read_options == "onDisc" ? "normal" : read_options);
  }
} // namespace Zelvor
