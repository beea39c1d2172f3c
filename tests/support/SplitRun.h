// A DIA run written as a split run: the files of one run, each holding windows of its own.
#pragma once

#include <filesystem>
#include <vector>

namespace ZelvorTest
{
  // Writes the run's spectra to `parts` mzML files in `dir` (<stem>_part<i>.mzML): the MS1
  // spectra go to the first, the MS2 spectra to the part of their isolation window (windows
  // in m/z order, spread evenly over the parts). Returns the files in order.
  std::vector<std::filesystem::path> splitRunByWindow(const std::filesystem::path& run,
                                                      const std::filesystem::path& dir, std::size_t parts);
} // namespace ZelvorTest
