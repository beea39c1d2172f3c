/*
 * Splits one DIA run into several mzML files by isolation window, each file carrying the whole
 * run's experimental settings.
 */
#include "SplitRun.h"

#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/MSExperiment.h>

#include <map>

namespace ZelvorTest
{
  std::vector<std::filesystem::path> splitRunByWindow(const std::filesystem::path& run,
                                                      const std::filesystem::path& dir, std::size_t parts)
  {
    Zelvor::MSExperiment whole;
    Zelvor::MzMLFile().load(run.string(), whole);
    // Ordered by isolation target, so windows are numbered in ascending m/z.
    std::map<double, std::size_t> part_of_window; // isolation target -> part
    for (const auto& s : whole.getSpectra())
      if (s.getMSLevel() == 2 && !s.getPrecursors().empty())
        part_of_window[s.getPrecursors().front().getIsolationWindowTarget()] = 0;
    std::size_t k = 0;
    // Window k goes to part k * parts / windows: 8 windows over 3 parts give 0,0,0,1,1,1,2,2.
    for (auto& [target, part] : part_of_window) part = k++ * parts / std::max<std::size_t>(1, part_of_window.size());
    std::vector<Zelvor::MSExperiment> split(parts);
    for (auto& e : split) e.setExperimentalSettings(whole.getExperimentalSettings());
    for (const auto& s : whole.getSpectra())
    {
      const bool ms2 = s.getMSLevel() == 2 && !s.getPrecursors().empty();
      // MS1 spectra, and MS2 spectra without a precursor, go to part 0. Spectra keep their input
      // order within a part.
      split[ms2 ? part_of_window[s.getPrecursors().front().getIsolationWindowTarget()] : 0].addSpectrum(s);
    }
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < parts; ++i)
    {
      files.push_back(dir / (run.stem().string() + "_part" + std::to_string(i) + ".mzML"));
      Zelvor::MzMLFile().store(files.back().string(), split[i]);
    }
    return files;
  }
} // namespace ZelvorTest
