// Acquisition quality of one run, as a DIA quality report holds it: retention-time span,
// spectrum counts, per-level statistics and the statistics of every isolation window.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace Zelvor
{
  // The value of a metric that could not be measured.
  inline constexpr double kMissingMetric = std::numeric_limits<double>::quiet_NaN();

  struct GroupStatistics
  {
    double total_tic = 0.0;
    double tic_rt_25 = kMissingMetric;
    double tic_rt_50 = kMissingMetric;
    double tic_rt_75 = kMissingMetric;
    double peaks_min = kMissingMetric;
    double peaks_25 = kMissingMetric;
    double peaks_50 = kMissingMetric;
    double peaks_75 = kMissingMetric;
    double peaks_max = kMissingMetric;
    std::vector<double> cycle_times;
    double median_cycle_time = kMissingMetric;
    double median_resolving_power = kMissingMetric;
    double first_rt = kMissingMetric;
    double last_rt = kMissingMetric;
  };

  // One isolation window (or the MS2 spectra without one): where it lies and its statistics.
  struct IsolationWindowStats
  {
    bool has_isolation_window = false;
    double target_mz = kMissingMetric;
    double lower_mz = kMissingMetric;
    double upper_mz = kMissingMetric;
    double width = kMissingMetric;
    double faims_cv = kMissingMetric;
    double im_lower = kMissingMetric;
    double im_upper = kMissingMetric;
    std::uint64_t spectrum_count = 0;
    GroupStatistics stats;
  };

  struct RunMetrics
  {
    std::string label;
    std::string source_path;
    int file_type = 0;
    std::string sha1;
    std::string instrument_name;
    std::string serial_number;
    std::string start_time_stamp;

    double rt_min = kMissingMetric;
    double rt_max = kMissingMetric;
    std::uint64_t ms1_count = 0;
    std::uint64_t msn_count = 0;
    std::uint64_t ms2_count = 0;
    std::uint64_t without_rt_count = 0;
    std::uint64_t multi_precursor_count = 0;
    std::uint64_t single_im_scan_count = 0;
    std::uint64_t im_array_without_range_count = 0;
    double precursor_mz_min = kMissingMetric;
    double precursor_mz_max = kMissingMetric;

    GroupStatistics ms1; // the MS1 spectra
    GroupStatistics ms2; // all MS2 spectra, windows or not

    std::uint64_t window_count = 0;
    std::uint64_t single_spectrum_window_count = 0;

    double cycles_min = kMissingMetric;
    double cycles_max = kMissingMetric;
    double mz_range_min = kMissingMetric;
    double mz_range_max = kMissingMetric;
    double window_width_min = kMissingMetric;
    double window_width_max = kMissingMetric;
    double average_median_cycle_time = kMissingMetric;
    double median_window_cycle_time = kMissingMetric;
    double tic_median_rt_min = kMissingMetric;
    double tic_median_rt_max = kMissingMetric;
    double total_tic_min = kMissingMetric;
    double total_tic_max = kMissingMetric;
    double peaks_median_min = kMissingMetric;
    double peaks_median_max = kMissingMetric;

    std::vector<IsolationWindowStats> windows;
    IsolationWindowStats no_window;
  };
} // namespace Zelvor
