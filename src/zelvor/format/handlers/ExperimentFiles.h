// Loading a run of spectra by file type: the type comes from the name or content
// (FileHandler::getType) and must be one of the allowed types (an empty list allows all).
#pragma once

#include <zelvor/base/FileTypes.h>
#include <zelvor/format/PeakFileOptions.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class MSExperiment;
}

namespace Zelvor::ExperimentFiles
{
  // mzML, Bruker .d (timsTOF TDF) and Thermo raw (refused by its reader with a clear message). The
  // options' MS levels select the spectra kept. A type outside the allowed list or not handled here
  // throws ParseError naming the file; reader failures pass through.
  void loadExperiment(const std::string& path, MSExperiment& experiment, const std::vector<FileTypes::Type>& allowed,
                      const PeakFileOptions& options, int log_type);
} // namespace Zelvor::ExperimentFiles
