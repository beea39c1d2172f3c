/*
 * Loads a spectrum file by sending it to the reader for its detected type, after checking that
 * type against the caller's allowed list. mzML receives the peak options and the log type. A
 * Bruker .d receives only the log type and gets its MS-level filter applied after loading. Thermo
 * raw is handed to its reader with neither.
 */
#include <zelvor/format/handlers/ExperimentFiles.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/format/bruker/BrukerTimsFile.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/format/thermo/ThermoRawFile.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>

namespace Zelvor::ExperimentFiles
{
  void loadExperiment(const std::string& path, MSExperiment& experiment, const std::vector<FileTypes::Type>& allowed,
                      const PeakFileOptions& options, int log_type)
  {
    const FileTypes::Type type = FileHandler::getType(path);
    // An empty `allowed` means no restriction. Otherwise, e.g. allowed {MZML} with a .d directory,
    // the call throws before any reader runs.
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), type) == allowed.end())
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                  std::string("file type '") + FileTypes::typeToName(type) + "' is not allowed here");
    }
    switch (type)
    {
      case FileTypes::MZML:
      {
        MzMLFile reader;
        reader.setOptions(options);
        reader.setLogType(log_type);
        reader.load(path, experiment);
        return;
      }
      case FileTypes::BRUKER_D:
      {
        BrukerTimsFile reader;
        reader.setLogType(log_type);
        reader.load(path, experiment);
        // The Bruker reader is given no options, so the MS-level selection is done here by erasing
        // spectra whose level the options lack. With no levels set, all spectra stay.
        if (options.hasMSLevels())
        {
          auto& spectra = experiment.getSpectra();
          spectra.erase(std::remove_if(spectra.begin(), spectra.end(),
                                       [&](const MSSpectrum& s) { return !options.containsMSLevel(static_cast<int>(s.getMSLevel())); }),
                        spectra.end());
        }
        return;
      }
      // Options and log type are not passed for this type.
      case FileTypes::RAW: ThermoRawFile().load(path, experiment); return;
      default:
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                    std::string("no spectrum reader for file type '") + FileTypes::typeToName(type) + "'");
    }
  }
} // namespace Zelvor::ExperimentFiles
