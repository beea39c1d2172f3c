// WindowMetrics: the per-run and per-window TSV tables.
#include "DRUVWindowMetrics.h"

#include <cmath>
#include <cstdio>

using namespace Zelvor;
using namespace Zelvor::WindowMetricsTypes;

namespace Zelvor::WindowMetricsTypes
{
  // Empty text is written as "NA" so no cell is ever blank. Each tab, newline or carriage return
  // becomes a space, because it would otherwise start a new cell or row; e.g. "run\t1" gives "run
  // 1".
  std::string textCell(const std::string& text)
  {
    if (text.empty()) return "NA";
    std::string cell = text;
    for (char& c : cell)
    {
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return cell;
  }

  std::string doubleCell(double value)
  {
    // NaN and infinities are written as "NA", the same marker that textCell and integerCell use
    // for missing values.
    if (!std::isfinite(value)) return "NA";
    // Both +0.0 and -0.0 compare equal to zero here, so a negative zero is written as "0" rather
    // than "-0".
    if (value == 0.0) return "0";
    char buffer[64];
    // %.12g keeps at most twelve significant digits and drops trailing zeros, so 1234.5 stays
    // "1234.5" and 0.0000001 becomes "1e-07".
    std::snprintf(buffer, sizeof buffer, "%.12g", value);
    return buffer;
  }

  // Takes a double so that counts and fractional statistics share the "NA" rule. llround rounds
  // halves away from zero, so 12.5 is written as "13" and -2.5 as "-3".
  std::string integerCell(double value)
  {
    if (!std::isfinite(value)) return "NA";
    return std::to_string(std::llround(value));
  }

  // Cells are joined by single tabs and the row ends in a newline; an empty vector writes a bare
  // newline. Cells are written as they are, so text must already have passed through textCell.
  void writeTsvRow(std::ostream& out, const std::vector<std::string>& cells)
  {
    for (std::size_t i = 0; i < cells.size(); ++i)
    {
      if (i > 0) out << '\t';
      out << cells[i];
    }
    out << '\n';
  }
} // namespace Zelvor::WindowMetricsTypes

namespace
{
  // Retention times are held in seconds and reported in minutes: 90 s becomes 1.5.
  double minutes(double seconds) { return seconds / 60.0; }
  double count(std::uint64_t n) { return static_cast<double>(n); }

  // TIC quantile times (minutes) and the total TIC of a group.
  void appendTicCells(std::vector<std::string>& cells, const GroupStatistics& stats)
  {
    // Adds four cells in the order of the TIC25ileRT, TIC50ileRT, TIC75ileRT and TotalTIC columns;
    // only the three times are converted to minutes.
    for (double rt : {stats.tic_rt_25, stats.tic_rt_50, stats.tic_rt_75}) cells.push_back(doubleCell(minutes(rt)));
    cells.push_back(doubleCell(stats.total_tic));
  }

  // Peak count minimum, quartiles and maximum of a group.
  void appendPeakCountCells(std::vector<std::string>& cells, const GroupStatistics& stats)
  {
    // Adds five cells, each rounded by integerCell, so a fractional quartile such as 12.5 is
    // written as 13.
    for (double peaks : {stats.peaks_min, stats.peaks_25, stats.peaks_50, stats.peaks_75, stats.peaks_max})
    {
      cells.push_back(integerCell(peaks));
    }
  }
} // namespace

// Writes the header, then one row per run in the given order. Each row is built to the header's 42
// columns, and every cell's position must match its name, so a new column needs both lists changed
// in step.
void DRUVWindowMetrics::writeRunTable_(const std::vector<RunMetrics>& runs, std::ostream& out)
{
  writeTsvRow(out, {"SourceFile",
                    "Instrument",
                    "SerialNumber",
                    "StartTimeStamp",
                    "RTDuration",
                    "mzMLMS1Count",
                    "mzMLMSnCount",
                    "MS1Resolution",
                    "MS1TIC25ileRT",
                    "MS1TIC50ileRT",
                    "MS1TIC75ileRT",
                    "MS1TotalTIC",
                    "MS1CycleTime",
                    "MS1PkCountMin",
                    "MS1PkCount25ile",
                    "MS1PkCount50ile",
                    "MS1PkCount75ile",
                    "MS1PkCountMax",
                    "IsolationWindowCount",
                    "CyclesMin",
                    "CyclesMax",
                    "MZRangeMin",
                    "MZRangeMax",
                    "IsolationWindowWidthMin",
                    "IsolationWindowWidthMax",
                    "AverageMedianCycleTime",
                    "TICMedianRTMin",
                    "TICMedianRTMax",
                    "TotalTICMin",
                    "TotalTICMax",
                    "PkCountMedianMin",
                    "PkCountMedianMax",
                    "MS2TIC25ileRT",
                    "MS2TIC50ileRT",
                    "MS2TIC75ileRT",
                    "MS2TotalTIC",
                    "MS2PkCountMin",
                    "MS2PkCount25ile",
                    "MS2PkCount50ile",
                    "MS2PkCount75ile",
                    "MS2PkCountMax",
                    "MedianWindowCycleTime"});
  for (const auto& run : runs)
  {
    // RTDuration is the run's rt_max in minutes. The two spectrum counts go through count so that
    // integerCell can format them.
    std::vector<std::string> cells = {textCell(run.label),
                                      textCell(run.instrument_name),
                                      textCell(run.serial_number),
                                      textCell(run.start_time_stamp),
                                      doubleCell(minutes(run.rt_max)),
                                      integerCell(count(run.ms1_count)),
                                      integerCell(count(run.msn_count)),
                                      doubleCell(run.ms1.median_resolving_power)};
    appendTicCells(cells, run.ms1);
    // The cycle time sits between the TIC and peak-count cells to follow the header, and unlike
    // the RT columns it is not converted to minutes.
    cells.push_back(doubleCell(run.ms1.median_cycle_time));
    appendPeakCountCells(cells, run.ms1);
    // These are the next fourteen cells, IsolationWindowCount through PkCountMedianMax. Each
    // string is copied out of the initializer list and then moved into the row.
    for (std::string cell : {integerCell(count(run.window_count)),
                             integerCell(run.cycles_min),
                             integerCell(run.cycles_max),
                             doubleCell(run.mz_range_min),
                             doubleCell(run.mz_range_max),
                             doubleCell(run.window_width_min),
                             doubleCell(run.window_width_max),
                             doubleCell(run.average_median_cycle_time),
                             doubleCell(minutes(run.tic_median_rt_min)),
                             doubleCell(minutes(run.tic_median_rt_max)),
                             doubleCell(run.total_tic_min),
                             doubleCell(run.total_tic_max),
                             integerCell(run.peaks_median_min),
                             integerCell(run.peaks_median_max)})
    {
      cells.push_back(std::move(cell));
    }
    // The MS2 block reuses the MS1 helpers, so its nine cells have the same formats as the MS1
    // ones.
    appendTicCells(cells, run.ms2);
    appendPeakCountCells(cells, run.ms2);
    cells.push_back(doubleCell(run.median_window_cycle_time));
    writeTsvRow(out, cells);
  }
}

namespace
{
  // Builds the 22 cells of one window-table row in the header's order. The run label is repeated
  // in every row so rows of different runs stay apart, and the IonMobility column is filled from
  // faims_cv.
  std::vector<std::string> windowRow(const std::string& label, const IsolationWindowStats& w)
  {
    std::vector<std::string> cells = {textCell(label),
                                      doubleCell(w.lower_mz),
                                      doubleCell(w.upper_mz),
                                      doubleCell(w.width),
                                      doubleCell(w.faims_cv),
                                      doubleCell(w.stats.median_resolving_power),
                                      integerCell(count(w.spectrum_count)),
                                      doubleCell(minutes(w.stats.first_rt)),
                                      doubleCell(minutes(w.stats.last_rt)),
                                      doubleCell(w.stats.median_cycle_time)};
    appendTicCells(cells, w.stats);
    appendPeakCountCells(cells, w.stats);
    cells.push_back(doubleCell(w.im_lower));
    cells.push_back(doubleCell(w.im_upper));
    cells.push_back(doubleCell(w.target_mz));
    return cells;
  }
} // namespace

// For each run, its windows are written in stored order, then the no_window entry only when it
// holds at least one spectrum. A run with neither writes no row, while the header is always
// written.
void DRUVWindowMetrics::writeWindowTable_(const std::vector<RunMetrics>& runs, std::ostream& out)
{
  writeTsvRow(out, {"SourceFile", "LoMZ", "HiMZ", "WidthMZ", "IonMobility", "MassResolvingPower", "MSMSCount", "RTMin",
                    "RTMax", "CycleTimeMedian", "TIC25ileRT", "TIC50ileRT", "TIC75ileRT", "TotalTIC", "PkCountMin",
                    "PkCount25ile", "PkCount50ile", "PkCount75ile", "PkCountMax", "IonMobilityLow", "IonMobilityHigh",
                    "TargetMZ"});
  for (const auto& run : runs)
  {
    for (const auto& window : run.windows) writeTsvRow(out, windowRow(run.label, window));
    if (run.no_window.spectrum_count > 0) writeTsvRow(out, windowRow(run.label, run.no_window));
  }
}
