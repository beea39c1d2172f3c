// WindowMetrics run as a process: tables against hand-computed values on generated DIA runs and
// on the shared diaPASEF run, the not-DIA warnings on DDA data, and mzQC documents checked by
// jsonschema and against the PSI-MS vocabulary.
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/MSExperiment.h>

#include "TestSupport.h"
#include "TimsRunWriter.h"

#include <cmath>
#include <functional>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include <sys/stat.h>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  using Row = std::map<std::string, std::string>;
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

  std::string tool() { return ZelvorTest::toolBinary("WindowMetrics").string(); }

  // Parses a tab-separated table. The first line becomes the header. Each later line becomes a Row
  // that maps a header name to its cell. A line whose cell count differs from the header fails the
  // test but is still kept, filled only up to the shorter length. An empty file gives no rows. A
  // header name that repeats leaves only its last cell in the row.
  std::vector<Row> readTable(const fs::path& path)
  {
    std::istringstream in(ZelvorTest::readFile(path));
    std::vector<std::string> header;
    std::vector<Row> rows;
    std::string line;
    // Cuts at every tab, so "a\t\tb" gives "a", "", "b" and a trailing tab gives an empty last
    // cell. On the last cell the tab is npos, and substr clamps the length to the end of the text.
    auto split = [](const std::string& text) {
      std::vector<std::string> cells;
      std::size_t start = 0;
      while (true)
      {
        const auto tab = text.find('\t', start);
        cells.push_back(text.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      return cells;
    };
    while (std::getline(in, line))
    {
      const auto cells = split(line);
      // The first line, even an empty one, is taken as the header, so every later line is checked
      // against its column count.
      if (header.empty())
      {
        header = cells;
        continue;
      }
      // The row is still built after a mismatch, so one bad line does not hide the remaining rows.
      EXPECT_EQ(cells.size(), header.size()) << line;
      Row row;
      for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
      rows.push_back(row);
    }
    return rows;
  }

  // Checks only the listed columns; extra columns in the row are ignored. ASSERT_TRUE returns from
  // this helper alone, so a missing column skips the rest of that row's checks but not the calling
  // test.
  void expectRow(const Row& row, const Row& expected, const std::string& what)
  {
    for (const auto& [column, value] : expected)
    {
      ASSERT_TRUE(row.count(column)) << what << ": no column " << column;
      EXPECT_EQ(row.at(column), value) << what << ", column " << column;
    }
  }

  // Peaks sit at m/z 100, 101, ... and each has intensity 1, so the intensity sum equals the peak
  // count. A NaN stored_tic means no "total ion current" value is set, which lets a test choose
  // between a stored TIC and a computed one.
  MSSpectrum makeSpectrum(unsigned level, double rt, std::size_t peaks, double stored_tic = NaN)
  {
    MSSpectrum s;
    s.setMSLevel(level);
    s.setRT(rt);
    for (std::size_t k = 0; k < peaks; ++k) s.push_back(Peak1D(100.0 + static_cast<double>(k), 1.0f));
    if (!std::isnan(stored_tic)) s.setMetaValue("total ion current", DataValue(stored_tic));
    return s;
  }

  // The isolation window is [target - lower, target + upper]. For example, 450 with offsets 25 and
  // 25 gives 425..475 and width 50. The same target is also set as the precursor m/z.
  MSSpectrum makeMS2(double rt, std::size_t peaks, double target, double lower, double upper, double stored_tic = NaN)
  {
    MSSpectrum s = makeSpectrum(2, rt, peaks, stored_tic);
    Precursor p;
    p.setMZ(target);
    p.setIsolationWindowTarget(target);
    p.setIsolationWindowLowerOffset(lower);
    p.setIsolationWindowUpperOffset(upper);
    s.getPrecursors().push_back(p);
    return s;
  }

  // A DIA run with five windows (A..E), two MS2 spectra without a usable window and one MS2
  // spectrum without retention time; every expected value below is computed by hand from it.
  MSExperiment knownWindowsRun()
  {
    // Retention times are given in seconds, and the tables report them in minutes. For example,
    // A's first scan at 11 s appears as RTMin 11/60 = 0.183333333333.
    MSExperiment run;
    // The tab in the name would split a TSV cell, and the run row below expects it written as
    // "Test Instrument".
    run.getInstrument().setName("Test\tInstrument");
    run.getInstrument().setModelAccession("MS:1003123");
    run.getInstrument().setMetaValue("instrument serial number", DataValue("SN-42"));
    run.setStartTimeStamp("2024-01-31T09:05:00Z");
    std::vector<MSSpectrum> spectra;
    // MS1 TICs sum to 1000 (MS1TotalTIC). They reach 25% (250) at 20 s, 50% (500) at 30 s and 75%
    // (750) at 40 s, giving 0.333, 0.5 and 0.667 min. This is the first retention time whose
    // running TIC reaches the share.
    const double ms1_tic[4] = {100, 200, 300, 400};
    // The four MS1 values average (60000+70000+80000+90000)/4 = 75000, which the run row expects
    // as MS1Resolution.
    const double resolving[4] = {60000, 70000, 80000, 90000};
    // Window A's TICs run 10, 10, 40, 100 cumulatively. 25 is first reached at 31 s
    // (0.516666666667), and 50 and 75 are reached at 41 s (0.683333333333). A zero entry keeps the
    // running sum flat.
    const double a_tic[4] = {10, 0, 30, 60};
    for (int c = 0; c < 4; ++c)
    {
      // MS1 spectra at 10, 20, 30 and 40 s carry 5 to 8 peaks, giving MS1PkCountMin 5 and Max 8
      // and a cycle time of 10 s.
      MSSpectrum ms1 = makeSpectrum(1, 10.0 + 10 * c, 5 + c, ms1_tic[c]);
      ms1.setMetaValue("mass resolving power", DataValue(resolving[c]));
      spectra.push_back(ms1);
      // A is measured at 11, 21, 31 and 41 s with 10 to 40 peaks. The peak-count percentiles
      // 20/30/40 pick index floor(p*n) of the sorted counts, for example floor(0.25*4) = 1, which
      // is 20.
      MSSpectrum a = makeMS2(11.0 + 10 * c, 10 * (c + 1), 450.0, 25.0, 25.0, a_tic[c]);
      a.setMetaValue("mass resolving power", DataValue(30000.0));
      spectra.push_back(a);
      // B: no stored TIC, so the intensity sum (= peak count) is used.
      spectra.push_back(makeMS2(12.0 + 12 * c, 4 - c, 525.0, 25.0, 25.0));
    }
    // C: two targets 7e-7 apart on neighbouring keys (600000 and 600001) form one window.
    spectra.push_back(makeMS2(13.0, 5, 600.0004996, 10.0, 10.0));
    // Sorted peak counts 5 and 7: index floor(0.25*2) = 0 gives 5, and index 1 gives 7 for both
    // the median and the 75th percentile. TotalTIC is 5+7 = 12.
    spectra.push_back(makeMS2(23.0, 7, 600.0005003, 10.0, 10.0));
    // D: 0.002 away from C, its own window.
    spectra.push_back(makeMS2(33.0, 3, 600.002, 10.0, 10.0));
    // E: C's target, lower offset 0.01 wider: its own window.
    spectra.push_back(makeMS2(43.0, 9, 600.0004996, 10.01, 10.0));
    // Without window: offsets 0, and a target that is not a number.
    spectra.push_back(makeMS2(14.0, 2, 700.0, 0.0, 0.0));
    // A NaN target groups with the zero-offset spectrum into the no-window row. Their two peaks
    // each give TotalTIC 4, and the running sums 2 and 4 put the 50% mark at 14 s
    // (0.233333333333).
    spectra.push_back(makeMS2(24.0, 2, NaN, 5.0, 5.0));
    // Without retention time: counted, nothing else.
    spectra.push_back(makeMS2(-1.0, 50, 450.0, 25.0, 25.0));
    // The stable sort keeps insertion order among equal retention times, so windows are still
    // numbered by first appearance. The RT -1 spectrum comes first.
    std::stable_sort(spectra.begin(), spectra.end(),
                     [](const MSSpectrum& x, const MSSpectrum& y) { return x.getRT() < y.getRT(); });
    for (auto& s : spectra) run.addSpectrum(s);
    return run;
  }
} // namespace

// Counts behind the summary line: MSn 15 = 4 A + 4 B + 2 C + 1 D + 1 E + 2 without a window + 1
// without retention time.
TEST(WindowMetrics, KnownWindowsGiveHandComputedTables)
{
  ZelvorTest::ScratchDir dir;
  const auto mzml = dir / "known.mzML";
  // knownWindowsRun is stored as mzML and read back by the tool, so the expected values rely on
  // the meta values surviving that round trip.
  MzMLFile().store(mzml.string(), knownWindowsRun());

  const auto result = ZelvorTest::run({tool(), "-in", mzml.string(), "-out", (dir / "runs.tsv").string(),
                                       "-out_windows", (dir / "windows.tsv").string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("known.mzML: 4 MS1 and 15 MSn spectra, 5 isolation windows."), std::string::npos)
    << result.out;
  EXPECT_NE(result.err.find("Warning: 2 MS2 spectra of '" + mzml.string() +
                            "' have no isolation window. They are not counted as a DIA isolation window."),
            std::string::npos)
    << result.err;
  EXPECT_NE(result.err.find("Warning: 1 spectra of '" + mzml.string() + "' have no retention time."),
            std::string::npos)
    << result.err;
  // 2 of 5 windows measured once: not "most".
  EXPECT_EQ(result.err.find("measured only once"), std::string::npos) << result.err;

  const auto windows = readTable(dir / "windows.tsv");
  // Five windows plus one row for the spectra without a window; the spectrum without retention
  // time adds no row.
  ASSERT_EQ(windows.size(), 6u);
  // Windows in order of first appearance, then the no-window group.
  expectRow(windows[0], {{"SourceFile", "known"}, {"LoMZ", "425"}, {"HiMZ", "475"}, {"WidthMZ", "50"},
                         {"IonMobility", "NA"}, {"MassResolvingPower", "30000"}, {"MSMSCount", "4"},
                         {"RTMin", "0.183333333333"}, {"RTMax", "0.683333333333"}, {"CycleTimeMedian", "10"},
                         {"TIC25ileRT", "0.516666666667"}, {"TIC50ileRT", "0.683333333333"},
                         {"TIC75ileRT", "0.683333333333"}, {"TotalTIC", "100"}, {"PkCountMin", "10"},
                         {"PkCount25ile", "20"}, {"PkCount50ile", "30"}, {"PkCount75ile", "40"}, {"PkCountMax", "40"},
                         {"IonMobilityLow", "NA"}, {"IonMobilityHigh", "NA"}, {"TargetMZ", "450"}},
            "window A");
  // B has no stored TIC, so its TICs are its peak counts 4, 3, 2, 1 at 12, 24, 36 and 48 s. The
  // running sums 4, 7, 9, 10 reach 2.5, 5 and 7.5 at 0.2, 0.4 and 0.6 min.
  expectRow(windows[1], {{"LoMZ", "500"}, {"HiMZ", "550"}, {"MassResolvingPower", "NA"}, {"MSMSCount", "4"},
                         {"RTMin", "0.2"}, {"RTMax", "0.8"}, {"CycleTimeMedian", "12"}, {"TIC25ileRT", "0.2"},
                         {"TIC50ileRT", "0.4"}, {"TIC75ileRT", "0.6"}, {"TotalTIC", "10"}, {"PkCountMin", "1"},
                         {"PkCount25ile", "2"}, {"PkCount50ile", "3"}, {"PkCount75ile", "4"}, {"PkCountMax", "4"},
                         {"TargetMZ", "525"}},
            "window B");
  // C's row takes its bounds from the first of the two merged targets (600.0004996). Its cycle
  // time is the single 10 s gap between 13 and 23 s.
  expectRow(windows[2], {{"LoMZ", "590.0004996"}, {"HiMZ", "610.0004996"}, {"WidthMZ", "20"}, {"MSMSCount", "2"},
                         {"CycleTimeMedian", "10"}, {"TIC25ileRT", "0.216666666667"}, {"TIC50ileRT", "0.383333333333"},
                         {"TIC75ileRT", "0.383333333333"}, {"TotalTIC", "12"}, {"PkCount25ile", "5"},
                         {"PkCount50ile", "7"}, {"PkCount75ile", "7"}, {"TargetMZ", "600.0004996"}},
            "window C");
  // A window seen once has no gap between scans, so its cycle time is NA.
  expectRow(windows[3], {{"LoMZ", "590.002"}, {"MSMSCount", "1"}, {"CycleTimeMedian", "NA"}, {"TotalTIC", "3"},
                         {"TargetMZ", "600.002"}},
            "window D");
  // The 0.01 wider lower offset moves LoMZ to 600.0004996 - 10.01 and makes the width 20.01.
  expectRow(windows[4], {{"LoMZ", "589.9904996"}, {"WidthMZ", "20.01"}, {"MSMSCount", "1"}, {"TIC50ileRT", "0.716666666667"},
                         {"TargetMZ", "600.0004996"}},
            "window E");
  expectRow(windows[5], {{"LoMZ", "NA"}, {"HiMZ", "NA"}, {"WidthMZ", "NA"}, {"IonMobility", "NA"},
                         {"MSMSCount", "2"}, {"RTMin", "0.233333333333"}, {"RTMax", "0.4"}, {"CycleTimeMedian", "10"},
                         {"TIC25ileRT", "0.233333333333"}, {"TIC50ileRT", "0.233333333333"}, {"TIC75ileRT", "0.4"},
                         {"TotalTIC", "4"}, {"IonMobilityLow", "NA"}, {"IonMobilityHigh", "NA"}, {"TargetMZ", "NA"}},
            "no-window group");

  // Run-level values aggregate the five windows but not the no-window row. For example,
  // AverageMedianCycleTime is (10 + 12 + 10) / 3 from A, B and C, while D and E are NA.
  // MS2TotalTIC is 100 + 10 + 12 + 3 + 9 + 4 = 138, so it does include the no-window spectra.
  const auto runs = readTable(dir / "runs.tsv");
  ASSERT_EQ(runs.size(), 1u);
  // MS2 peak percentiles use all 14 MS2 spectra with a retention time, sorted
  // 1,2,2,2,3,3,4,5,7,9,10,20,30,40. Index floor(p*14) gives 2, 5 and 10. The 50-peak spectrum
  // without retention time is left out, so the maximum is 40.
  expectRow(runs[0], {{"SourceFile", "known"}, {"Instrument", "Test Instrument"}, {"SerialNumber", "SN-42"},
                      {"StartTimeStamp", "2024-01-31T09:05:00Z"}, {"RTDuration", "0.8"}, {"mzMLMS1Count", "4"},
                      {"mzMLMSnCount", "15"}, {"MS1Resolution", "75000"}, {"MS1TIC25ileRT", "0.333333333333"},
                      {"MS1TIC50ileRT", "0.5"}, {"MS1TIC75ileRT", "0.666666666667"}, {"MS1TotalTIC", "1000"},
                      {"MS1CycleTime", "10"}, {"MS1PkCountMin", "5"}, {"MS1PkCount25ile", "6"},
                      {"MS1PkCount50ile", "7"}, {"MS1PkCount75ile", "8"}, {"MS1PkCountMax", "8"},
                      {"IsolationWindowCount", "5"}, {"CyclesMin", "1"}, {"CyclesMax", "4"}, {"MZRangeMin", "425"},
                      {"MZRangeMax", "610.002"}, {"IsolationWindowWidthMin", "20"}, {"IsolationWindowWidthMax", "50"},
                      {"AverageMedianCycleTime", "10.6666666667"}, {"TICMedianRTMin", "0.383333333333"},
                      {"TICMedianRTMax", "0.716666666667"}, {"TotalTICMin", "3"}, {"TotalTICMax", "100"},
                      {"PkCountMedianMin", "3"}, {"PkCountMedianMax", "30"}, {"MS2TIC25ileRT", "0.516666666667"},
                      {"MS2TIC50ileRT", "0.683333333333"}, {"MS2TIC75ileRT", "0.683333333333"},
                      {"MS2TotalTIC", "138"}, {"MS2PkCountMin", "1"}, {"MS2PkCount25ile", "2"},
                      {"MS2PkCount50ile", "5"}, {"MS2PkCount75ile", "10"}, {"MS2PkCountMax", "40"},
                      {"MedianWindowCycleTime", "10"}},
            "run row");
}

TEST(WindowMetrics, ModesChangeTicPeakCountsAndWindows)
{
  // One profile MS1 spectrum with zero-intensity points and a stored TIC, and two FAIMS windows
  // at the same m/z that only the compensation voltage tells apart.
  MSExperiment run;
  // Intensities become 1, 0, 0, 1: the intensity sum is 2 against a stored TIC of 999, and the
  // non-zero peak count is 2 against a peak count of 4.
  MSSpectrum ms1 = makeSpectrum(1, 5.0, 4, 999.0);
  ms1[1].setIntensity(0.0f);
  ms1[2].setIntensity(0.0f);
  run.addSpectrum(ms1);
  // Three peaks of intensity 1 and no stored TIC: the default mode falls back to the sum 3, giving
  // 999 + 3 = 1002.
  MSSpectrum noTic = makeSpectrum(1, 6.0, 3);
  run.addSpectrum(noTic);
  for (int c = 0; c < 2; ++c)
  {
    for (const double cv : {40.0, 60.0})
    {
      // Retention times become 12, 13, 22 and 23 s, so the CV 40 window appears first and is the
      // one checked for IonMobility.
      MSSpectrum s = makeMS2(10.0 + 10 * c + cv / 20, 3, 500.0, 10.0, 10.0);
      s.setDriftTime(cv);
      s.setDriftTimeUnit(DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE);
      run.addSpectrum(s);
    }
  }
  ZelvorTest::ScratchDir dir;
  const auto mzml = dir / "faims.mzML";
  MzMLFile().store(mzml.string(), run);

  struct Case
  {
    std::vector<std::string> options;
    std::string ms1_total_tic;
    std::string ms1_peak_max;
    std::size_t windows;
    std::string ion_mobility; // of the first window
  };
  // Each case states the expected MS1 total TIC, the largest MS1 peak count, the window count and
  // the first window's ion mobility. For example, "file" keeps only the stored 999, "computed"
  // sums intensities 2 + 3 = 5, and "none" merges both compensation voltages into one window at
  // m/z 500.
  const std::vector<Case> cases{
    {{}, "1002", "4", 2, "40"},
    {{"-tic", "file"}, "999", "4", 2, "40"},
    {{"-tic", "computed"}, "5", "4", 2, "40"},
    {{"-peak_count", "nonzero"}, "1002", "3", 2, "40"},
    {{"-ion_mobility", "faims"}, "1002", "4", 2, "40"},
    {{"-ion_mobility", "none"}, "1002", "4", 1, "NA"},
  };
  // Every case rewrites the same two output files, so each check reads the tables of that case's
  // run only.
  for (const auto& c : cases)
  {
    std::vector<std::string> args{tool(), "-in", mzml.string(), "-out", (dir / "runs.tsv").string(), "-out_windows",
                                  (dir / "windows.tsv").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = ZelvorTest::run(args);
    // Every case with options has exactly two of them, so c.options[1] exists.
    const std::string what = c.options.empty() ? "defaults" : c.options[0] + " " + c.options[1];
    ASSERT_EQ(result.exit_code, 0) << what << "\n" << result.err;
    const auto runs = readTable(dir / "runs.tsv");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].at("MS1TotalTIC"), c.ms1_total_tic) << what;
    EXPECT_EQ(runs[0].at("MS1PkCountMax"), c.ms1_peak_max) << what;
    EXPECT_EQ(runs[0].at("IsolationWindowCount"), std::to_string(c.windows)) << what;
    const auto windows = readTable(dir / "windows.tsv");
    ASSERT_EQ(windows.size(), c.windows) << what;
    EXPECT_EQ(windows[0].at("IonMobility"), c.ion_mobility) << what;
  }
}

TEST(WindowMetrics, DiaPasefMzMLMatchesItsWindowList)
{
  // The macro names the path variable and needs shared test data; the test cannot run without that
  // file.
  ZELVOR_REQUIRE_SHARED_DATA(mzml, "timstof/diaPASEF.mzML.gz");
  ZelvorTest::ScratchDir dir;
  const auto result = ZelvorTest::run({tool(), "-in", mzml.string(), "-out", (dir / "runs.tsv").string(),
                                       "-out_windows", (dir / "windows.tsv").string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // One frame per window group: every window is measured once, which the tool flags.
  EXPECT_NE(result.err.find("most isolation windows of '" + mzml.string() + "' are measured only once"),
            std::string::npos)
    << result.err;

  // Targets, TIC and peak counts as the file's cvParams and array lengths give them; each window
  // is 26 m/z wide (offsets 13); retention times in minutes.
  struct Window
  {
    const char* target;
    const char* lo;
    const char* hi;
    const char* rt;
    const char* tic;
    const char* peaks;
    const char* im_low;
    const char* im_high;
  };
  // Consecutive rows share retention time and TIC but differ in peak counts and ion-mobility
  // ranges. For example, 571024 appears for the windows at 813 and 413, and the run's MS2TotalTIC
  // counts each such value twice: 2 * (571024 + 679707 + 719638 + 6675081) = 17290900.
  const Window expected[8] = {
    {"813", "800", "826", "64.4399716482", "571024", "8377", "0.918467021238", "1.63722129789"},
    {"413", "400", "426", "64.4399716482", "571024", "960", "0.601567456616", "0.916210492453"},
    {"838", "825", "851", "64.4417066145", "679707", "9186", "0.934256639224", "1.63722129789"},
    {"438", "425", "451", "64.4417066145", "679707", "1362", "0.601567456616", "0.932001631096"},
    {"863", "850", "876", "64.4434574503", "719638", "6160", "0.951162281927", "1.63722129789"},
    {"463", "450", "476", "64.4434574503", "719638", "4735", "0.601567456616", "0.94890890137"},
    {"888", "875", "901", "64.4452028366", "6675081", "51559", "0.966929875051", "1.63722129789"},
    {"488", "475", "501", "64.4452028366", "6675081", "3193", "0.601567456616", "0.96467801197"},
  };
  const auto windows = readTable(dir / "windows.tsv");
  ASSERT_EQ(windows.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i)
  {
    const auto& e = expected[i];
    // With one scan per window, RTMin, RTMax and the TIC median retention time all equal that
    // scan's time, and no cycle time exists.
    expectRow(windows[i], {{"SourceFile", "diaPASEF"}, {"TargetMZ", e.target}, {"LoMZ", e.lo}, {"HiMZ", e.hi},
                           {"WidthMZ", "26"}, {"MSMSCount", "1"}, {"RTMin", e.rt}, {"RTMax", e.rt},
                           {"CycleTimeMedian", "NA"}, {"TIC50ileRT", e.rt}, {"TotalTIC", e.tic},
                           {"PkCount50ile", e.peaks}, {"IonMobilityLow", e.im_low}, {"IonMobilityHigh", e.im_high}},
              "window " + std::to_string(i));
  }
  const auto runs = readTable(dir / "runs.tsv");
  ASSERT_EQ(runs.size(), 1u);
  expectRow(runs[0], {{"Instrument", "Bruker Daltonics timsTOF series"}, {"SerialNumber", "1854399.63"},
                      {"StartTimeStamp", "2019-08-24T18:27:02Z"}, {"mzMLMS1Count", "1"}, {"mzMLMSnCount", "8"},
                      {"MS1TotalTIC", "17889880"}, {"MS1PkCountMax", "205921"}, {"IsolationWindowCount", "8"},
                      {"MZRangeMin", "400"}, {"MZRangeMax", "901"}, {"TotalTICMin", "571024"},
                      {"TotalTICMax", "6675081"}, {"MS2TotalTIC", "17290900"}},
            "run row");
}

TEST(WindowMetrics, DiaPasefFolderGivesTheSameWindows)
{
  ZELVOR_REQUIRE_SHARED_DATA(folder, "timstof/diaPASEF.d");
  ZELVOR_REQUIRE_SHARED_DATA(mzml, "timstof/diaPASEF.mzML.gz");
  ZelvorTest::ScratchDir dir;
  // A trailing separator is dropped before the path is used and reported.
  const auto from_d = ZelvorTest::run({tool(), "-in", folder.string() + "/", "-out_windows",
                                       (dir / "d.tsv").string(), "-out_mzqc", (dir / "d.mzQC").string()});
  ASSERT_EQ(from_d.exit_code, 0) << from_d.err;
  EXPECT_NE(from_d.out.find("Reading " + folder.string() + " ..."), std::string::npos) << from_d.out;
  // The summary line names the folder without the trailing separator; the "Reading" line above
  // checks the path in the same way.
  EXPECT_NE(from_d.out.find("diaPASEF.d: 1 MS1 and 8 MSn spectra, 8 isolation windows."), std::string::npos);
  const auto from_mzml = ZelvorTest::run({tool(), "-in", mzml.string(), "-out_windows", (dir / "m.tsv").string()});
  ASSERT_EQ(from_mzml.exit_code, 0) << from_mzml.err;

  const auto d = readTable(dir / "d.tsv");
  const auto m = readTable(dir / "m.tsv");
  ASSERT_EQ(d.size(), m.size());
  for (std::size_t i = 0; i < d.size(); ++i)
  {
    // These columns must match exactly between the two readers; only the ion-mobility bounds get a
    // tolerance.
    for (const char* column : {"LoMZ", "HiMZ", "TargetMZ", "MSMSCount", "RTMin", "PkCount50ile"})
    {
      EXPECT_EQ(d[i].at(column), m[i].at(column)) << "row " << i << ", " << column;
    }
    // The vendor-free reader's ion-mobility calibration agrees with the conversion within 0.01.
    EXPECT_NEAR(std::stod(d[i].at("IonMobilityLow")), std::stod(m[i].at("IonMobilityLow")), 0.01) << "row " << i;
    EXPECT_NEAR(std::stod(d[i].at("IonMobilityHigh")), std::stod(m[i].at("IonMobilityHigh")), 0.01) << "row " << i;
  }

  // A .d folder has no SHA-1 property and the TDF file format.
  const std::string document = ZelvorTest::readFile(dir / "d.mzQC");
  // The document must not contain the first accession but must contain the second, quoted as a
  // JSON string.
  EXPECT_EQ(document.find("MS:1000569"), std::string::npos);
  EXPECT_NE(document.find("\"MS:1002817\""), std::string::npos);
  ZELVOR_REQUIRE_SHARED_DATA(schema, "mzqc/schema/mzqc_schema.json");
  ZELVOR_REQUIRE_SHARED_DATA(obo, "ontologies/psi-ms.obo");
  // The schema file and the vocabulary are both passed, so the check covers structure as well as
  // CV terms.
  const auto check = ZelvorTest::runPythonCheck("validate_mzqc.py", {schema.string(), (dir / "d.mzQC").string(), obo.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// A zipped .d folder gives the folder's windows; a broken archive is corrupt input (exit 3).
TEST(WindowMetrics, ZippedDiaPasefFolderIsRead)
{
  ZELVOR_REQUIRE_SHARED_DATA(folder, "timstof/diaPASEF.d");
  ZelvorTest::ScratchDir dir;
  // The zip holds the folder under the entry prefix "diaPASEF.d/".
  ZelvorTest::zipFolder(folder, dir / "diaPASEF.d.zip", true, "diaPASEF.d/");
  // The table from the plain folder is the reference for the zip's rows.
  ASSERT_EQ(ZelvorTest::run({tool(), "-in", folder.string(), "-out_windows", (dir / "d.tsv").string()}).exit_code, 0);
  const auto r = ZelvorTest::run({tool(), "-in", (dir / "diaPASEF.d.zip").string(), "-out_windows", (dir / "zip.tsv").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto d = readTable(dir / "d.tsv"), zip = readTable(dir / "zip.tsv");
  ASSERT_EQ(zip.size(), d.size());
  // Whole rows are compared, SourceFile included, so the archive must give the same run name
  // "diaPASEF" as the folder.
  for (std::size_t i = 0; i < d.size(); ++i) EXPECT_EQ(zip[i], d[i]) << "row " << i;

  const std::string bytes = ZelvorTest::readFile(dir / "diaPASEF.d.zip");
  // Dropping the last 100 bytes keeps the start of the archive but cuts its end. The run must then
  // fail as corrupt input with exit 3 and write no table.
  ZelvorTest::writeFile(dir / "cut.d.zip", bytes.substr(0, bytes.size() - 100));
  const auto cut = ZelvorTest::run({tool(), "-in", (dir / "cut.d.zip").string(), "-out_windows", (dir / "cut.tsv").string()});
  EXPECT_EQ(cut.exit_code, 3) << cut.err;
  EXPECT_NE(cut.err.find("bad .d.zip archive"), std::string::npos) << cut.err;
  EXPECT_FALSE(fs::exists(dir / "cut.tsv"));
}

TEST(WindowMetrics, DdaRunsAreReportedAsNotDia)
{
  struct Case
  {
    const char* path;
    const char* warning;
  };
  // Three DDA runs, all expected to trigger the warning about windows measured only once.
  const std::vector<Case> cases{
    {"dda_yeast/SmallCalibratible_Yeast.mzML", "are measured only once. Is this a DIA run?"},
    {"mzml/small.LTQ-FT.mzML", "are measured only once. Is this a DIA run?"},
    {"silac/SilacTest.mzML", "are measured only once. Is this a DIA run?"},
  };
  for (const auto& c : cases)
  {
    const auto path = ZelvorTest::sharedData(c.path);
    // A missing shared file skips only that case, not the whole test.
    if (path.empty()) continue;
    ZelvorTest::ScratchDir dir;
    const auto result = ZelvorTest::run({tool(), "-in", path.string(), "-out", (dir / "runs.tsv").string()});
    ASSERT_EQ(result.exit_code, 0) << c.path << "\n" << result.err;
    EXPECT_NE(result.err.find("Warning: most isolation windows of '" + path.string() + "' " + c.warning),
              std::string::npos)
      << c.path << "\n" << result.err;
  }

  // MS1 only: no MS2 at all; MS2 without any window: the second warning of the chain.
  MSExperiment ms1_only;
  ms1_only.addSpectrum(makeSpectrum(1, 1.0, 3));
  MSExperiment no_windows;
  no_windows.addSpectrum(makeSpectrum(1, 1.0, 3));
  // Zero offsets give this MS2 spectrum no usable window, so the second warning fires instead of
  // the first.
  no_windows.addSpectrum(makeMS2(2.0, 3, 500.0, 0.0, 0.0));
  ZelvorTest::ScratchDir dir;
  MzMLFile().store((dir / "ms1.mzML").string(), ms1_only);
  MzMLFile().store((dir / "nowin.mzML").string(), no_windows);
  // Both files follow a single "-in", so one process reads both runs and writes one combined
  // window table.
  const auto result = ZelvorTest::run({tool(), "-in", (dir / "ms1.mzML").string(), (dir / "nowin.mzML").string(),
                                       "-out_windows", (dir / "w.tsv").string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("Warning: no MS2 spectra in '" + (dir / "ms1.mzML").string() +
                            "', so there are no isolation windows. Is this a DIA run?"),
            std::string::npos)
    << result.err;
  EXPECT_NE(result.err.find("Warning: no MS2 spectrum of '" + (dir / "nowin.mzML").string() +
                            "' has an isolation window, so there are no DIA isolation windows. Is this a DIA run?"),
            std::string::npos)
    << result.err;
  // Only the no-window row of the second run.
  const auto windows = readTable(dir / "w.tsv");
  // The MS1-only run adds no window row, and the second run adds only its no-window row.
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].at("SourceFile"), "nowin");
  EXPECT_EQ(windows[0].at("LoMZ"), "NA");
}

TEST(WindowMetrics, RefusesMissingOutputsAndDuplicateRunNames)
{
  ZelvorTest::ScratchDir dir;
  MSExperiment run;
  run.addSpectrum(makeSpectrum(1, 1.0, 3));
  fs::create_directories(dir / "a");
  // Two directories hold the same file name, so both runs would be called "run".
  fs::create_directories(dir / "b");
  MzMLFile().store((dir / "a" / "run.mzML").string(), run);
  MzMLFile().store((dir / "b" / "run.mzML").string(), run);

  const auto no_output = ZelvorTest::run({tool(), "-in", (dir / "a" / "run.mzML").string()});
  // Exit code 6 is used for both refusals below. Each is checked together with its own error text.
  EXPECT_EQ(no_output.exit_code, 6);
  EXPECT_NE(no_output.err.find("Error: no output given. Set at least one of 'out', 'out_windows' and 'out_mzqc'."),
            std::string::npos)
    << no_output.err;

  const auto duplicate = ZelvorTest::run({tool(), "-in", (dir / "a" / "run.mzML").string(),
                                          (dir / "b" / "run.mzML").string(), "-out", (dir / "runs.tsv").string()});
  EXPECT_EQ(duplicate.exit_code, 6);
  EXPECT_NE(duplicate.err.find("Error: '" + (dir / "a" / "run.mzML").string() + "' and '" +
                               (dir / "b" / "run.mzML").string() + "' have the same file name."),
            std::string::npos)
    << duplicate.err;
  // The duplicate names are refused before any input is read, and no table is created.
  EXPECT_EQ(duplicate.out.find("Reading"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "runs.tsv"));

  // Only the window table asked for: nothing else is written.
  const auto only_windows = ZelvorTest::run(
    {tool(), "-in", (dir / "a" / "run.mzML").string(), "-out_windows", (dir / "w.tsv").string()});
  EXPECT_EQ(only_windows.exit_code, 0) << only_windows.err;
  EXPECT_TRUE(fs::exists(dir / "w.tsv"));
  std::size_t files = 0;
  // Only regular files are counted: the directories a and b are skipped, and w.tsv is the only
  // file present.
  for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

// A write that fails (here: a file-size limit, as on a full disk) says why, and no output of the
// run appears, not even the ones that were written in full before it.
TEST(WindowMetrics, FailedWriteLeavesNoOutputOfTheRun)
{
  ZelvorTest::ScratchDir dir;
  MSExperiment run;
  // Forty MS1 spectra make the mzQC document larger than either table. The assertion below checks
  // this, and the limit depends on it.
  for (int i = 0; i < 40; ++i) run.addSpectrum(makeSpectrum(1, 1.0 + i, 3));
  MzMLFile().store((dir / "run.mzML").string(), run);
  fs::create_directories(dir / "out");
  const std::vector<std::string> args = {tool(), "-in", (dir / "run.mzML").string(), "-out", (dir / "out" / "runs.tsv").string(),
                                         "-out_windows", (dir / "out" / "w.tsv").string(), "-out_mzqc",
                                         (dir / "out" / "runs.mzQC").string(), "-test"};
  const auto full = ZelvorTest::run(args);
  ASSERT_EQ(full.exit_code, 0) << full.err;
  // The larger table size plus one byte becomes the file-size limit, so both tables fit under it
  // and the mzQC does not.
  const auto tables = std::max(fs::file_size(dir / "out" / "runs.tsv"), fs::file_size(dir / "out" / "w.tsv"));
  ASSERT_LT(tables, fs::file_size(dir / "out" / "runs.mzQC"));
  fs::remove_all(dir / "out");
  // The output directory is emptied again, so is_empty below sees only what the limited run
  // leaves.
  fs::create_directories(dir / "out");

  // The tables fit under the limit, the mzQC document does not. The signal of the limit keeps its
  // default action: the tool ignores it itself, so the write fails with its error instead.
  std::vector<std::string> limited = {"--default-sigxfsz", std::to_string(tables + 1)};
  limited.insert(limited.end(), args.begin(), args.end());
  const auto result = ZelvorTest::runPythonCheck("run_with_file_size_limit.py", limited);
  // Exit 5 together with the system's "File too large" text shows the write error was reported
  // rather than the process being killed by the signal.
  EXPECT_EQ(result.exit_code, 5) << result.err;
  EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
  EXPECT_TRUE(fs::is_empty(dir / "out")) << "no output and no temporary may remain";
}

// An output given as a FIFO is written there as a stream and stays a FIFO.
TEST(WindowMetrics, FifoOutputIsStreamedNotReplaced)
{
  ZelvorTest::ScratchDir dir;
  MSExperiment run;
  for (int i = 0; i < 3; ++i) run.addSpectrum(makeSpectrum(1, 1.0 + i, 3));
  MzMLFile().store((dir / "run.mzML").string(), run);
  const auto fifo = dir / "runs.tsv";
  // A FIFO with owner read and write permission at the output path; the test cannot go on if it
  // cannot be created.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // An open of a FIFO for writing blocks until a reader opens it, so the reader thread must start
  // before the tool runs. Otherwise the tool would hang.
  std::thread reader([&] { received = ZelvorTest::readFile(fifo); });
  const auto result = ZelvorTest::run({tool(), "-in", (dir / "run.mzML").string(), "-out", fifo.string()});
  reader.join();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The stream must begin with the header's first column, and the run's row must begin with its
  // name "run".
  EXPECT_EQ(received.rfind("SourceFile\t", 0), 0u) << received;
  EXPECT_NE(received.find("\nrun\t"), std::string::npos) << received;
  EXPECT_TRUE(fs::is_fifo(fifo));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  // The two entries are run.mzML and the FIFO itself.
  EXPECT_EQ(entries, 2u) << "no temporary left beside the FIFO";
}

// Runs that write the same outputs at the same time all succeed: checking an output creates and
// removes nothing, and each run writes its own temporary.
TEST(WindowMetrics, ConcurrentRunsWithTheSameOutputsAllSucceed)
{
  ZelvorTest::ScratchDir dir;
  MSExperiment run;
  // 200 spectra of 50 peaks each give every run more data to read and write.
  for (int i = 0; i < 200; ++i) run.addSpectrum(makeSpectrum(1, 1.0 + i, 50));
  MzMLFile().store((dir / "run.mzML").string(), run);
  // Each thread writes into its own element. The vector is not resized while the threads run, so
  // the captured references stay valid.
  std::vector<ZelvorTest::ProcessResult> results(6);
  std::vector<std::thread> threads;
  for (auto& result : results)
  {
    threads.emplace_back([&] {
      result = ZelvorTest::run({tool(), "-in", (dir / "run.mzML").string(), "-out", (dir / "runs.tsv").string(),
                                "-out_windows", (dir / "w.tsv").string(), "-test"});
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_EQ(result.exit_code, 0) << result.err;
  // Every run writes the same content in "-test" mode, so whichever table remains must have
  // exactly one run row.
  EXPECT_EQ(readTable(dir / "runs.tsv").size(), 1u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  // The three entries are run.mzML, runs.tsv and w.tsv.
  EXPECT_EQ(entries, 3u) << "no temporary left";
}

TEST(WindowMetrics, MzQCValidatesAgainstSchemaAndVocabulary)
{
  ZELVOR_REQUIRE_SHARED_DATA(schema, "mzqc/schema/mzqc_schema.json");
  ZELVOR_REQUIRE_SHARED_DATA(obo, "ontologies/psi-ms.obo");
  ZELVOR_REQUIRE_SHARED_DATA(invalid, "mzqc/examples/example_qc2_longitudinal.mzQC");

  // The check can fail: a known invalid example is rejected.
  const auto rejected = ZelvorTest::runPythonCheck("validate_mzqc.py", {schema.string(), invalid.string()});
  // Exit 1 and the schema message show that the checker rejects invalid input, so its exit 0 below
  // means something.
  EXPECT_EQ(rejected.exit_code, 1) << rejected.out << rejected.err;
  EXPECT_NE(rejected.out.find("'label' is a required property"), std::string::npos) << rejected.out;

  ZelvorTest::ScratchDir dir;
  // A name with a blank and a number sign, percent-encoded in the location.
  const auto known = dir / "known run#1.mzML";
  MzMLFile().store(known.string(), knownWindowsRun());
  MSExperiment ms1_only;
  ms1_only.addSpectrum(makeSpectrum(1, 60.0, 3));
  ms1_only.addSpectrum(makeSpectrum(1, 120.0, 5));
  MzMLFile().store((dir / "ms1only.mzML").string(), ms1_only);
  std::vector<std::string> args{tool(), "-in", known.string(), (dir / "ms1only.mzML").string(), "-out_mzqc",
                                (dir / "runs.mzQC").string()};
  const auto shared = ZelvorTest::sharedData("timstof/diaPASEF.mzML.gz");
  // When the shared run exists, it is inserted as the first input, right after "-in".
  if (!shared.empty()) args.insert(args.begin() + 2, shared.string());
  const auto result = ZelvorTest::run(args);
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const auto check =
    ZelvorTest::runPythonCheck("validate_mzqc.py", {schema.string(), (dir / "runs.mzQC").string(), obo.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  const std::string document = ZelvorTest::readFile(dir / "runs.mzQC");
  // The document must start with exactly this layout and indentation, up to the opening quote of
  // the creation date.
  EXPECT_EQ(document.rfind("{\n  \"mzQC\": {\n    \"version\": \"1.0.0\",\n    \"creationDate\": \"", 0), 0u)
    << document.substr(0, 200);
  EXPECT_NE(document.find("known%20run%231.mzML\""), std::string::npos);
  EXPECT_NE(document.find("\"name\": \"known run#1.mzML\""), std::string::npos);
  // The MS1-only run: a duration of 60 s as a double, a value 0 for the MS2 count, and the
  // MS2 metrics left out.
  const auto ms1_run = document.find("\"label\": \"ms1only\"");
  ASSERT_NE(ms1_run, std::string::npos);
  // Checks on tail only see the MS1-only run and what follows it. The listed accessions must be
  // absent there.
  const std::string tail = document.substr(ms1_run);
  EXPECT_NE(tail.find("\"value\": 60.0"), std::string::npos);
  EXPECT_EQ(tail.find("MS:4000062"), std::string::npos);
  EXPECT_EQ(tail.find("MS:4000191"), std::string::npos);
  EXPECT_EQ(tail.find("MS:4000069"), std::string::npos);
  EXPECT_EQ(tail.find("MS:4000194"), std::string::npos);
  EXPECT_NE(document.find("\"version\": \"4.1.257\""), std::string::npos);

  // Test mode fixes the creation date and the version: the same runs give the same bytes.
  args.back() = (dir / "test1.mzQC").string();
  args.push_back("-test");
  ASSERT_EQ(ZelvorTest::run(args).exit_code, 0);
  args[args.size() - 2] = (dir / "test2.mzQC").string();
  ASSERT_EQ(ZelvorTest::run(args).exit_code, 0);
  const std::string fixed = ZelvorTest::readFile(dir / "test1.mzQC");
  // Two runs in test mode must give identical bytes, including the fixed creation date.
  EXPECT_EQ(fixed, ZelvorTest::readFile(dir / "test2.mzQC"));
  EXPECT_NE(fixed.find("\"creationDate\": \"1999-12-31T23:59:59Z\""), std::string::npos);
}

namespace
{
  // A copy of the tool beside a data path of its own, so that it reads a chosen vocabulary.
  fs::path installWithVocabulary(const fs::path& root, const std::string& obo_text)
  {
    // The copied binary finds its vocabulary under share/Zelvor/CV next to its bin directory,
    // which is what these tests rely on.
    fs::create_directories(root / "bin");
    fs::create_directories(root / "share" / "Zelvor" / "CV");
    fs::copy_file(tool(), root / "bin" / "WindowMetrics");
    ZelvorTest::writeFile(root / "share" / "Zelvor" / "CV" / "psi-ms.obo", obo_text);
    return root / "bin" / "WindowMetrics";
  }

  std::string term(const std::string& id, const std::string& name)
  {
    // A minimal OBO stanza with id, name and a definition built from the name, followed by a blank
    // line to end the stanza.
    return "[Term]\nid: " + id + "\nname: " + name + "\ndef: \"" + name + " definition.\" [PSI:MS]\n\n";
  }
} // namespace

TEST(WindowMetrics, MzQCWithAVocabularyLackingTerms)
{
  ZelvorTest::ScratchDir dir;
  MSExperiment run;
  run.addSpectrum(makeSpectrum(1, 60.0, 3));
  run.addSpectrum(makeSpectrum(1, 120.0, 5));
  MzMLFile().store((dir / "one.mzML").string(), run);
  MzMLFile().store((dir / "two.mzML").string(), run);

  // Count metrics without their unit term: written without "unit", one warning per document.
  {
    // The vocabulary holds the two spectrum-count terms and the unit "second", but not UO:0000189.
    // The data-version is padded with blanks to check that they are trimmed.
    const std::string obo = "format-version: 1.2\ndata-version:   4.1.1  \n\n" + term("MS:4000059", "number of MS1 spectra") +
                            term("MS:4000060", "number of MS2 spectra") + term("UO:0000010", "second");
    const auto binary = installWithVocabulary(dir / "partial", obo);
    const auto result = ZelvorTest::run({binary.string(), "-in", (dir / "one.mzML").string(),
                                         (dir / "two.mzML").string(), "-out_mzqc", (dir / "partial.mzQC").string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string warning = "Warning: CV term 'UO:0000189' is not in the installed PSI-MS vocabulary.";
    // The warning must occur exactly once for two runs: a second search, starting just past the
    // first match, must find nothing.
    const auto first = result.err.find(warning);
    ASSERT_NE(first, std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(warning, first + 1), std::string::npos) << result.err;
    const std::string document = ZelvorTest::readFile(dir / "partial.mzQC");
    EXPECT_EQ(document.find("\"unit\""), std::string::npos);
    EXPECT_NE(document.find("\"name\": \"DRUV software\""), std::string::npos);
    // Blanks around the version are not part of it.
    EXPECT_NE(document.find("\"version\": \"4.1.1\""), std::string::npos);
    // The trimmed version also appears in the vocabulary's download location inside the document.
    EXPECT_NE(document.find("releases/download/v4.1.1/psi-ms.obo"), std::string::npos);
    ZELVOR_REQUIRE_SHARED_DATA(schema, "mzqc/schema/mzqc_schema.json");
    // Only the schema is passed here, since the document uses a vocabulary that is not the shared
    // one.
    const auto check = ZelvorTest::runPythonCheck("validate_mzqc.py", {schema.string(), (dir / "partial.mzQC").string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  }

  // No metric term at all: every run would have an empty "qualityMetrics", which the schema
  // forbids, so the document is not written.
  {
    // Only the unit term is present, so no metric of the run can be written.
    const auto binary = installWithVocabulary(dir / "empty", "format-version: 1.2\n\n" + term("UO:0000010", "second"));
    const auto result = ZelvorTest::run({binary.string(), "-in", (dir / "one.mzML").string(), "-out",
                                         (dir / "runs.tsv").string(), "-out_mzqc", (dir / "empty.mzQC").string()});
    // Exit 10 marks a run that succeeded in part: the mzQC is refused, but the tab-separated table
    // given with "-out" still exists.
    EXPECT_EQ(result.exit_code, 10) << result.err;
    EXPECT_NE(result.err.find("Warning: no quality metric of run 'one' could be written"), std::string::npos)
      << result.err;
    EXPECT_FALSE(fs::exists(dir / "empty.mzQC"));
    // The tables before it are written.
    EXPECT_TRUE(fs::exists(dir / "runs.tsv"));
  }
}

TEST(WindowMetrics, IonMobilityAndMultiplexWarnings)
{
  MSExperiment run;
  run.addSpectrum(makeSpectrum(1, 1.0, 3));
  for (int c = 0; c < 3; ++c)
  {
    // A single ion mobility scan: its own 1/K0, no array, no range.
    MSSpectrum scan = makeMS2(2.0 + 10 * c, 3, 500.0, 10.0, 10.0);
    scan.setDriftTime(0.9);
    scan.setDriftTimeUnit(DriftTimeUnit::VSSC);
    run.addSpectrum(scan);
    // An ion mobility array but no range of the window (as TIMSCONVERT writes diaPASEF).
    MSSpectrum frame = makeMS2(3.0 + 10 * c, 3, 600.0, 10.0, 10.0);
    // Three values in the ion-mobility array but no range on the precursor: this gives the second
    // warning in the default mode.
    frame.setIMData({0.8f, 0.9f, 1.0f}, DriftTimeUnit::VSSC);
    run.addSpectrum(frame);
    // Two precursors (multiplexed): only the first window counts.
    MSSpectrum msx = makeMS2(4.0 + 10 * c, 3, 700.0, 2.0, 2.0);
    // The copied precursor keeps the 700 window's offsets and moves only its target, so the
    // spectrum carries two windows.
    Precursor second = msx.getPrecursors().front();
    second.setIsolationWindowTarget(800.0);
    msx.getPrecursors().push_back(second);
    run.addSpectrum(msx);
  }
  ZelvorTest::ScratchDir dir;
  const auto mzml = dir / "im.mzML";
  MzMLFile().store(mzml.string(), run);
  const std::string path = mzml.string();

  const auto result = ZelvorTest::run({tool(), "-in", path, "-out_windows", (dir / "w.tsv").string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Three cycles give three spectra of each kind, so each warning counts 3.
  EXPECT_NE(result.err.find("Warning: 3 MS2 spectra of '" + path + "' have an ion mobility of their own"),
            std::string::npos)
    << result.err;
  EXPECT_NE(result.err.find("Warning: 3 MS2 spectra of '" + path + "' have an ion mobility array, but no ion "
                            "mobility range of their isolation window"),
            std::string::npos)
    << result.err;
  EXPECT_NE(result.err.find("Warning: 3 MS2 spectra of '" + path + "' have more than one isolation window"),
            std::string::npos)
    << result.err;
  const auto windows = readTable(dir / "w.tsv");
  ASSERT_EQ(windows.size(), 3u);
  // The third window in order of first appearance is the multiplexed one. It counts all three
  // spectra under its first target, 700, and the 800 target adds no window.
  EXPECT_EQ(windows[2].at("TargetMZ"), "700");
  EXPECT_EQ(windows[2].at("MSMSCount"), "3");

  // The array warning is only for 'auto', where ranges would tell windows apart.
  const auto faims = ZelvorTest::run({tool(), "-in", path, "-out_windows", (dir / "w.tsv").string(),
                                      "-ion_mobility", "faims"});
  ASSERT_EQ(faims.exit_code, 0) << faims.err;
  // With "-ion_mobility faims" the array warning is absent, while the same input gives it under
  // the default mode.
  EXPECT_EQ(faims.err.find("have an ion mobility array"), std::string::npos) << faims.err;
}

TEST(WindowMetrics, ThermoRawInputIsReportedAsUnreadable)
{
  ZelvorTest::ScratchDir dir;
  ZelvorTest::writeFile(dir / "run.raw", "not really a raw file");
  // A file with the .raw name but arbitrary content must end with exit 2 and write no table.
  const auto result = ZelvorTest::run({tool(), "-in", (dir / "run.raw").string(), "-out", (dir / "runs.tsv").string()});
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_FALSE(fs::exists(dir / "runs.tsv"));
}

// Corrupt Bruker folders are corrupt input (3) naming the folder, never a crash, an internal
// error or a memory blow-up.
TEST(WindowMetrics, CorruptBrukerFoldersAreCorruptInput)
{
  ZELVOR_REQUIRE_SHARED_DATA(valid, "timstof/synthetic/dia_test.d");
  ZelvorTest::ScratchDir dir;
  // Runs a SQLite script on the copied analysis.tdf through Python. A failing script fails the
  // test, and the ASSERT returns only from this lambda.
  const auto sql = [](const fs::path& db, const std::string& statement) {
    const auto r = ZelvorTest::run({ZelvorTest::python().string(), "-c",
                                    "import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\nc.executescript(sys.argv[2])\nc.commit()",
                                    db.string(), statement});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  };
  struct Case
  {
    std::string name;
    std::function<void(const fs::path&)> damage;
  };
  // Each case damages one copy of a valid folder: the database cut short or overwritten, a wrong
  // schema, absurd sizes or offsets, or a rewritten binary file.
  const std::vector<Case> cases = {
    {"truncated_tdf",
     [](const fs::path& d) { fs::resize_file(d / "analysis.tdf", fs::file_size(d / "analysis.tdf") / 3); }},
    {"random_tdf", [](const fs::path& d) { ZelvorTest::writeFile(d / "analysis.tdf", std::string(8192, '\x5a')); }},
    {"wrong_schema",
     [&](const fs::path& d) {
       fs::remove(d / "analysis.tdf");
       sql(d / "analysis.tdf", "CREATE TABLE Other(x INTEGER);");
     }},
    {"absurd_samples",
     [&](const fs::path& d) { sql(d / "analysis.tdf", "UPDATE GlobalMetadata SET Value = '1e15' WHERE Key = 'DigitizerNumSamples';"
                                                      "INSERT INTO GlobalMetadata SELECT 'DigitizerNumSamples', '1e15' WHERE changes() = 0;"); }},
    {"absurd_scans", [&](const fs::path& d) { sql(d / "analysis.tdf", "UPDATE Frames SET NumScans = 2000000000;"); }},
    {"absurd_peaks", [&](const fs::path& d) { sql(d / "analysis.tdf", "UPDATE Frames SET NumPeaks = 1500000000 WHERE NumPeaks > 0;"); }},
    {"offset_outside", [&](const fs::path& d) { sql(d / "analysis.tdf", "UPDATE Frames SET TimsId = 1000000000000;"); }},
    {"random_blob",
     [](const fs::path& d) {
       // The binary file keeps its size, but every byte is replaced by a fixed pattern computed
       // from its position.
       std::string blob(fs::file_size(d / "analysis.tdf_bin"), '\0');
       for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = char((i * 2654435761u) >> 13);
       ZelvorTest::writeFile(d / "analysis.tdf_bin", blob);
     }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / (c.name + ".d");
    // The copy is fresh for each case, so the damage of one case does not reach the next.
    fs::copy(valid, folder, fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(folder))
    {
      // Owner write is added to each top-level entry, so the damage steps can change files even if
      // the shared copy was read-only.
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    }
    c.damage(folder);
    const auto r = ZelvorTest::run({tool(), "-in", folder.string(), "-out", (dir / (c.name + ".tsv")).string()});
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    // The error text must name the damaged folder, and no table may be left behind.
    EXPECT_NE(r.err.find(folder.string()), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / (c.name + ".tsv")));
  }
}
