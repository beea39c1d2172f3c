/*
 * Loads one run by choosing a loader for each file from its type and collecting the maps together
 * with the file each came from. The checks then run in a fixed order: emptiness, the split-input
 * window check, map kind, optional window annotation, the gap and overlap test, and a CCS warning.
 * Faults of the input throw exceptions. Window problems write an error line and make load return
 * false. The maps and map_files vectors stay index-aligned throughout, which is how the messages
 * name files.
 */
#include <zelvor/analysis/dia/runs/SwathRunLoader.h>

#include <zelvor/analysis/dia/runs/SwathFile.h>
#include <zelvor/analysis/dia/runs/SwathWindowLoader.h>
#include <zelvor/analysis/dia/runs/TargetedDataFileLoader.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/kernel/ExperimentalSettings.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <tuple>

namespace Zelvor
{
  namespace
  {
    // With split input every file holds windows of its own: an isolation window found in two
    // files means the files are whole runs, which one split run would merge. The message, or
    // empty when every window comes from one file.
    std::string windowInTwoFiles(const std::vector<Glimra::SwathMap>& maps, const std::vector<std::string>& map_files)
    {
      // The key is a window's bounds without its center; the value is the first file found holding
      // that window.
      std::map<std::tuple<double, double, double, double>, std::string> owner;
      for (std::size_t i = 0; i < maps.size() && i < map_files.size(); ++i)
      {
        const auto& m = maps[i];
        if (m.ms1) continue;
        // emplace never overwrites, so it->second stays the first owner, and a window repeated
        // within one file is accepted.
        const auto [it, added] = owner.emplace(std::make_tuple(m.lower, m.upper, m.imLower, m.imUpper), map_files[i]);
        if (added || it->second == map_files[i]) continue;
        std::ostringstream text;
        text << "The input files '" << it->second << "' and '" << map_files[i] << "' both hold the isolation window "
             << m.lower << "-" << m.upper;
        // The ion-mobility range is printed only when both bounds are set.
        if (m.imLower >= 0 && m.imUpper >= 0) text << " (ion mobility " << m.imLower << "-" << m.imUpper << ")";
        text << ": with split_file_input each file holds its own windows of one run. Give whole runs without "
                "split_file_input.";
        return text.str();
      }
      return {};
    }

    void warnIfCcsIonMobility(const std::vector<Glimra::SwathMap>& maps)
    {
      for (const auto& m : maps)
      {
        // Only the first map with at least one spectrum is looked at, and only its first spectrum.
        // The return after the array loop ends the search whether or not a match was found.
        if (!m.sptr || m.sptr->getNrSpectra() == 0) continue;
        const Glimra::SpectrumPtr spectrum = m.sptr->getSpectrumById(0);
        for (const auto& array : spectrum->getDataArrays())
        {
          const std::string& d = array->description;
          // CCS arrays are recognised either by an accession in the array description or by the
          // words "collision cross section".
          if (d.find("MS:1002954") != std::string::npos || d.find("UO:0000324") != std::string::npos ||
              d.find("collision cross section") != std::string::npos)
          {
            getThreadLocalLogWarn()
              << "Warning: Ion mobility data appears to be in CCS (Collisional Cross Section) format. "
                 "Glimra expects ion mobility in 1/K0 (inverse reduced ion mobility) units. "
                 "Results may be incorrect if the spectral library also uses 1/K0 units. "
                 "Consider converting the data or using a CCS-based spectral library."
              << std::endl;
            return;
          }
        }
        return;
      }
    }

    const char* mapKind(const Glimra::SwathMap& map)
    {
      // A map with no accessor or with zero spectra counts as chromatogram-only.
      return map.sptr && map.sptr->getNrSpectra() > 0 ? "DIA/PRM (spectra-based)" : "SRM/MRM (chromatogram-only)";
    }

    void logDebug(const SwathLoadOptions& options, const std::string& text)
    {
      if (options.debug_level >= 1) getThreadLocalLogDebug() << "SwathRunLoader: " << text << std::endl;
    }

    void loadFiles(const std::vector<std::string>& files, const SwathLoadOptions& options, SwathRunFiles& run)
    {
      // An empty list would leave nothing to read (and the single-file branch reading past the end).
      if (files.empty())
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "No input file given: a run needs at least one file.");
      }
      SwathFile loader;
      loader.setLogType(options.log_type);
      const std::string& tmp = options.cache_dir;
      const std::string& read_mode = options.read_mode;

      // The type comes from the file name alone. mzML is read on disc for mode "onDisc"; otherwise
      // it goes through TargetedDataFileLoader, which also receives the plugin.
      auto load_one = [&](const std::string& file) -> std::vector<Glimra::SwathMap> {
        switch (FileHandler::getTypeByFileName(file))
        {
          case FileTypes::MZXML: return loader.loadMzXML(file, tmp, run.settings, read_mode);
          case FileTypes::MZML:
            if (read_mode == "onDisc") return loader.loadOnDisc(file, run.settings, options.plugin_consumer);
            return TargetedDataFileLoader::loadFile(file, tmp, run.settings, read_mode, options.plugin_consumer);
          case FileTypes::SQMASS: return loader.loadSqMass(file, run.settings);
          case FileTypes::RAW: return loader.loadThermoRaw(file, tmp, run.settings, read_mode, options.plugin_consumer);
          case FileTypes::BRUKER_D: return loader.loadBrukerTdf(file, tmp, run.settings, read_mode);
          default:
            throw Exception::IncompatibleInput(
              __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
              "Input file needs to have a supported extension (mzML, mzXML, sqMass, .d (Bruker TDF), raw (Thermo))");
        }
      };

      if (options.split_file)
      {
        // loadSplit fills map_files itself, one entry per map.
        run.maps = loader.loadSplit(files, tmp, run.settings, read_mode, &run.map_files);
      }
      else if (files.size() == 1)
      {
        run.maps = load_one(files[0]);
        // One file name per map keeps map_files aligned with maps.
        run.map_files.assign(run.maps.size(), files[0]);
      }
      else
      {
        // Without split input each file is read as a whole run, and its maps are appended in file
        // order.
        for (const auto& file : files)
        {
          for (auto& m : load_one(file))
          {
            run.maps.push_back(std::move(m));
            run.map_files.push_back(file);
          }
        }
      }
    }

    // All maps must be of one kind: spectra (DIA/PRM) or chromatograms only (SRM/MRM).
    void requireOneMapKind(const std::vector<Glimra::SwathMap>& maps, const std::vector<std::string>& map_files)
    {
      if (maps.empty()) return;
      // The first map sets the expected kind, and the message always names its file next to the
      // first file that differs.
      const bool first_spectra = maps[0].sptr && maps[0].sptr->getNrSpectra() > 0;
      for (std::size_t i = 1; i < maps.size(); ++i)
      {
        const bool spectra = maps[i].sptr && maps[i].sptr->getNrSpectra() > 0;
        if (spectra != first_spectra)
        {
          throw Exception::IncompatibleInput(
            __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
            "Mixed input file types detected. All input files must be of the same type. First file '" + map_files[0] +
              "' is " + mapKind(maps[0]) + ", but file '" + map_files[i] + "' is " + mapKind(maps[i]) +
              ". Please ensure all input files are either chromatogram-only (SRM/MRM) or spectra-based (DIA/PRM).");
        }
      }
    }

    // False after an error line when neighbouring windows leave a gap or overlap.
    bool windowsJoin(const std::vector<Glimra::SwathMap>& maps, const SwathLoadOptions& options)
    {
      std::vector<std::pair<double, double>> windows;
      bool im_windows = false;
      for (const auto& m : maps)
      {
        if (m.ms1) continue;
        // Pairs sort by lower bound, then by upper bound, and only neighbours in that order are
        // compared.
        windows.emplace_back(m.lower, m.upper);
        // A single map with both ion-mobility bounds turns off the overlap test for all maps,
        // since diaPASEF windows can share m/z ranges at different mobilities.
        if (m.imLower >= 0 && m.imUpper >= 0) im_windows = true;
      }
      std::sort(windows.begin(), windows.end());

      for (std::size_t i = 1; i < windows.size(); ++i)
      {
        // With windows 400-425 and 424-450 and an edge distance of 0, end is 425 and next is 424,
        // an overlap of 1. With an edge distance of 1, end becomes 424 and the windows join.
        const double end = windows[i - 1].second - options.min_upper_edge_dist;
        const double next = windows[i].first;
        if (options.debug_level >= 1)
        {
          std::ostringstream text;
          text << "Extraction will go up to " << end << " and continue at " << next;
          logDebug(options, text.str());
        }
        // For PRM the debug line is still written, but both the gap and the overlap tests are
        // skipped.
        if (options.prm) continue;
        // Differences of up to 0.01 count as joined, both for gaps and for overlaps.
        if (next - end > 0.01)
        {
          getThreadLocalLogWarn() << "Extraction will have a gap between " << end << " and " << next << std::endl;
          if (!options.force)
          {
            getThreadLocalLogError() << "Extraction windows have a gap. Will abort (override with -force)" << std::endl;
            return false;
          }
        }
        if (!im_windows && end - next > 0.01)
        {
          getThreadLocalLogWarn() << "Extraction will overlap between " << end << " and " << next << "!\n"
                                  << "This will lead to multiple extraction of the transitions in the overlapping region "
                                  << "which will lead to duplicated output. It is very unlikely that you want this."
                                  << "\n"
                                  << "Please fix this by providing an appropriate extraction file with -swath_windows_file"
                                  << std::endl;
          if (!options.force)
          {
            getThreadLocalLogError() << "Extraction windows overlap. Will abort (override with -force)" << std::endl;
            return false;
          }
        }
      }
      return true;
    }

    // A run needs MS2 spectra (or, chromatogram-only, chromatograms) to extract from: a run
    // without any is empty input, as is one with MS1 spectra only (it holds no isolation window).
    void requireSpectra(const std::vector<Glimra::SwathMap>& maps, const std::vector<std::string>& files)
    {
      std::size_t ms1 = 0, ms2 = 0, chromatograms = 0;
      for (const auto& m : maps)
      {
        if (!m.sptr) continue;
        (m.ms1 ? ms1 : ms2) += m.sptr->getNrSpectra();
        chromatograms += m.sptr->getNrChromatograms();
      }
      // The run passes with any MS2 spectrum, or with no MS1 spectra and at least one
      // chromatogram. MS1 spectra alone, say 1200, throw with that count in the message.
      if (ms2 > 0 || (ms1 == 0 && chromatograms > 0)) return;
      std::string names;
      for (const auto& file : files) names += (names.empty() ? "" : ", ") + file;
      throw Exception::FileEmpty(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, names,
                                 ms1 == 0 ? std::string("the run holds no spectra")
                                          : "the run holds MS1 spectra only (" + std::to_string(ms1) +
                                              "), no MS2 spectrum of a DIA isolation window to extract from");
    }
  } // namespace

  bool SwathRunLoader::hasPasefWindows(const std::vector<Glimra::SwathMap>& maps)
  {
    return std::any_of(maps.begin(), maps.end(),
                       [](const Glimra::SwathMap& m) { return !m.ms1 && m.imLower >= 0 && m.imUpper >= 0; });
  }

  bool SwathRunLoader::load(const std::vector<std::string>& files, const SwathLoadOptions& options, SwathRunFiles& run)
  {
    // Made only when the caller gave none; every loader of the run then writes into the same
    // settings.
    if (!run.settings) run.settings = std::make_shared<ExperimentalSettings>();
    loadFiles(files, options, run);
    // This check runs before the window checks, so an empty run throws instead of passing
    // windowsJoin with no windows to compare.
    requireSpectra(run.maps, files);
    if (options.split_file)
    {
      // The split-input check needs map_files aligned with maps, which loadFiles guarantees.
      const std::string repeated = windowInTwoFiles(run.maps, run.map_files);
      if (!repeated.empty())
      {
        getThreadLocalLogError() << repeated << std::endl;
        return false;
      }
    }
    requireOneMapKind(run.maps, run.map_files);
    if (!options.swath_windows_file.empty())
    {
      // Annotation may change the maps' bounds and order, so the gap and overlap test sees the
      // annotated windows.
      SwathWindowLoader::annotateSwathMapsFromFile(options.swath_windows_file, run.maps, options.sort_swath_maps,
                                                   options.force);
    }
    // The debug level is part of the loop condition, so nothing is formatted at level 0.
    for (std::size_t i = 0; i < run.maps.size() && options.debug_level >= 1; ++i)
    {
      const auto& m = run.maps[i];
      std::ostringstream text;
      text << "Found swath map " << i << " with lower " << m.lower << " and upper " << m.upper
           << " and im Lower bounds of " << m.imLower << " and im Upper bounds of " << m.imUpper << " and "
           << (m.sptr ? m.sptr->getNrSpectra() : 0) << " spectra.";
      logDebug(options, text.str());
    }
    if (!windowsJoin(run.maps, options)) return false;
    // The CCS check is reached only when the windows passed, so a failed load gives no CCS
    // warning.
    warnIfCcsIonMobility(run.maps);
    return true;
  }
} // namespace Zelvor
