// Writes small timsTOF runs (analysis.tdf + zstd frames in analysis.tdf_bin, no calibration
// tables: m/z from the acquisition range) and zip archives of .d folders, as test fixtures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ZelvorTest
{
  struct TimsPeak
  {
    std::uint32_t scan = 0;
    std::uint32_t tof = 0;
    std::uint32_t intensity = 0;
  };

  struct TimsFrame
  {
    int msms_type = 0;      // 0 MS1, 9 diaPASEF MS2
    int window_group = -1;  // diaPASEF frames
    std::vector<TimsPeak> peaks;
  };

  struct TimsWindow
  {
    int group = 1;
    int scan_begin = 0;
    int scan_end = 0;
    double isolation_mz = 500.0;
    double isolation_width = 25.0;
  };

  struct TimsRun
  {
    std::uint32_t scans = 20;
    double mz_lower = 100.0;
    double mz_upper = 1700.0;
    double samples = 1e7; // TOF indices across the m/z range
    std::vector<TimsFrame> frames;
    std::vector<TimsWindow> windows;

    // The TOF index nearest to an m/z, and the m/z of an index, on the run's axis.
    std::uint32_t tof(double mz) const;
    double mz(std::uint32_t tof) const;
  };

  void writeTimsRun(const std::filesystem::path& folder, const TimsRun& run);

  // A zip of the files of `folder` under `prefix` ("run.d/"), stored or deflated.
  void zipFolder(const std::filesystem::path& folder, const std::filesystem::path& zip, bool deflate, const std::string& prefix);
} // namespace ZelvorTest
