// Writes timsTOF runs (analysis.tdf + zstd frames in analysis.tdf_bin, no calibration tables:
// m/z and 1/K0 from the acquisition ranges) for test fixtures and the run simulator, and zip
// archives of .d folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class SqliteDatabase;
}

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
    double time = -1.0;     // seconds; negative: 0.1 s times the frame number
  };

  struct TimsWindow
  {
    int group = 1;
    int scan_begin = 0;
    int scan_end = 0;
    double isolation_mz = 500.0;
    double isolation_width = 25.0;
  };

  // The axes of a run: sqrt(m/z) linear in the TOF index across [mz_lower, mz_upper]; 1/K0 falling
  // linearly from im_upper at scan 0 to im_lower at the last scan, as the readers take them.
  struct TimsAxes
  {
    std::uint32_t scans = 20;
    double mz_lower = 100.0;
    double mz_upper = 1700.0;
    double samples = 1e7; // TOF indices across the m/z range
    double im_lower = 0.6;
    double im_upper = 1.6;

    // The TOF index nearest to an m/z, and the m/z of an index.
    std::uint32_t tof(double mz) const;
    double mz(std::uint32_t tof) const;
    // The scan nearest to a 1/K0 (within the scans), and the 1/K0 of a scan.
    std::uint32_t scan(double mobility) const;
    double mobility(std::uint32_t scan) const;
  };

  struct TimsRun : TimsAxes
  {
    std::vector<TimsFrame> frames;
    std::vector<TimsWindow> windows;
  };

  // Frames written one after the other, so that a long run need not be held in memory, into
  // "<folder>.partial", which takes the folder's place when finished (and is removed otherwise).
  class TimsRunWriter
  {
  public:
    TimsRunWriter(const std::filesystem::path& folder, const TimsAxes& axes, const std::vector<TimsWindow>& windows);
    ~TimsRunWriter();
    void addFrame(const TimsFrame& frame);
    void finish();

  private:
    TimsAxes axes_;
    std::filesystem::path folder_, partial_;
    std::unique_ptr<Zelvor::SqliteDatabase> db_;
    std::ofstream bin_;
    std::int64_t offset_ = 0;
    std::int64_t frames_ = 0;
  };

  void writeTimsRun(const std::filesystem::path& folder, const TimsRun& run);

  // A zip of the files of `folder` under `prefix` ("run.d/"), stored or deflated.
  void zipFolder(const std::filesystem::path& folder, const std::filesystem::path& zip, bool deflate, const std::string& prefix);
  // A zip of several folders, each under its prefix.
  void zipFolders(const std::vector<std::pair<std::filesystem::path, std::string>>& folders, const std::filesystem::path& zip,
                  bool deflate);
} // namespace ZelvorTest
