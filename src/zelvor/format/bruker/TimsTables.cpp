/*
 * Reads the tables of analysis.tdf through SqliteDatabase into plain values: key/value global
 * metadata, the m/z and ion mobility converters, one row per frame, MS2 windows keyed by frame id,
 * and precursors keyed by id. Metadata must be read first, because both converter builders take
 * their defaults from it through metaNumber. Optional tables and columns are probed with
 * tableExists and columnNames before they are queried. Sample, scan and peak counts outside their
 * bounds raise ParseError naming the file.
 */
#include <zelvor/format/bruker/TimsTables.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <algorithm>
#include <cmath>

namespace Zelvor::Tims
{
  namespace
  {
    // Upper bound on DigitizerNumSamples, which becomes the size passed to MzConverter::build.
    constexpr double kMaxDigitizerSamples = 1e8;

    [[noreturn]] void absurd(const std::string& path, const std::string& what)
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, what);
    }
  } // namespace

  Metadata readGlobalMetadata(SqliteDatabase& db)
  {
    Metadata meta;
    auto stmt = db.prepare("SELECT Key, Value FROM GlobalMetadata");
    while (stmt.step()) meta[stmt.getText(0)] = stmt.getText(1);
    return meta;
  }

  // A number of the global metadata; the fallback when absent or not a number.
  double metaNumber(const Metadata& meta, const std::string& key, double fallback)
  {
    auto it = meta.find(key);
    // std::stod parses a leading number, so "12abc" yields 12; no number at all, or a value out of
    // range, throws and returns the fallback.
    if (it == meta.end() || it->second.empty()) return fallback;
    try
    {
      return std::stod(it->second);
    }
    catch (const std::exception&)
    {
      return fallback;
    }
  }

  MzConverter makeMzConverter(SqliteDatabase& db, const Metadata& meta, const std::string& path)
  {
    MzConverter to_mz;
    const double mz_low = metaNumber(meta, "MzAcqRangeLower", 100.0);
    const double mz_high = metaNumber(meta, "MzAcqRangeUpper", 1700.0);
    const double samples = metaNumber(meta, "DigitizerNumSamples", 400000.0);
    // Written as a negation so that NaN is refused too, since every comparison with NaN is false.
    if (!(samples >= 0 && samples <= kMaxDigitizerSamples))
    {
      absurd(path, "absurd DigitizerNumSamples " + std::to_string(samples));
    }
    // The uncalibrated model is linear in sqrt(m/z): with the defaults 100 to 1700 over 400000
    // samples, the intercept is 10 and the slope is (41.23 - 10) / 400000, about 7.8e-5 per
    // sample.
    to_mz.intercept = std::sqrt(mz_low);
    to_mz.slope = (std::sqrt(mz_high) - std::sqrt(mz_low)) / samples;
    if (db.tableExists("MzCalibration") && db.columnNames("MzCalibration").size() >= 13)
    {
      auto stmt = db.prepare("SELECT ModelType, DigitizerTimebase, DigitizerDelay, T1, T2, dC1, dC2, C0, C1, C2, C4 "
                             "FROM MzCalibration ORDER BY Id LIMIT 1");
      // Column 8 is C1; calibration is used only for ModelType 1 with a positive C1, otherwise the
      // linear model above stays.
      if (stmt.step() && stmt.getInt(0) == 1 && stmt.getDouble(8) > 0)
      {
        to_mz.calibrated = true;
        to_mz.timebase = stmt.getDouble(1);
        to_mz.delay = stmt.getDouble(2);
        to_mz.t1 = stmt.getDouble(3);
        to_mz.t2 = stmt.getDouble(4);
        to_mz.dc1 = stmt.getDouble(5);
        to_mz.dc2 = stmt.getDouble(6);
        to_mz.c0 = stmt.getDouble(7);
        to_mz.c1 = stmt.getDouble(8);
        to_mz.c2 = stmt.getDouble(9);
        to_mz.c4 = stmt.getDouble(10);
      }
    }
    // The sample count is truncated toward zero for build, e.g. 400000.9 becomes 400000.
    to_mz.build(static_cast<std::size_t>(samples));
    return to_mz;
  }

  // The TIMS calibration when there is one (else the range spans all scans, set by the caller).
  ImConverter makeImConverter(SqliteDatabase& db, const Metadata& meta, bool& calibrated)
  {
    ImConverter to_im;
    to_im.lower = metaNumber(meta, "OneOverK0AcqRangeLower", 0.6);
    to_im.upper = metaNumber(meta, "OneOverK0AcqRangeUpper", 1.6);
    calibrated = false;
    if (db.tableExists("TimsCalibration"))
    {
      auto stmt = db.prepare("SELECT ModelType, C1, C4 FROM TimsCalibration ORDER BY Id LIMIT 1");
      // Only ModelType 2 with C1 greater than C4 counts; C4 becomes the first scan and C1 the
      // last, and lower/upper come from the metadata either way.
      if (stmt.step() && stmt.getInt(0) == 2 && stmt.getDouble(1) > stmt.getDouble(2))
      {
        to_im.first_scan = stmt.getDouble(2);
        to_im.last_scan = stmt.getDouble(1);
        calibrated = true;
      }
    }
    return to_im;
  }

  std::vector<FrameRow> readFrames(SqliteDatabase& db, const std::string& path)
  {
    std::vector<FrameRow> frames;
    const auto columns = db.columnNames("Frames");
    // T1 and T2 are read only when both columns exist, and kept only when both values are
    // non-NULL; otherwise the row keeps its defaults.
    const bool temperatures = std::find(columns.begin(), columns.end(), "T1") != columns.end() &&
                              std::find(columns.begin(), columns.end(), "T2") != columns.end();
    auto stmt = db.prepare(temperatures
                             ? "SELECT Id, Time, Polarity, MsMsType, TimsId, NumScans, NumPeaks, T1, T2 FROM Frames ORDER BY Id"
                             : "SELECT Id, Time, Polarity, MsMsType, TimsId, NumScans, NumPeaks FROM Frames ORDER BY Id");
    while (stmt.step())
    {
      FrameRow row;
      row.id = stmt.getInt64(0);
      row.time = stmt.getDouble(1);
      const std::string pol = stmt.getText(2);
      // Empty Polarity text is taken as '+'; otherwise its first character is used.
      row.polarity = pol.empty() ? '+' : pol[0];
      row.msms_type = stmt.getInt(3);
      row.tims_id = stmt.getInt64(4);
      row.num_scans = stmt.getInt64(5);
      row.num_peaks = stmt.getInt64(6);
      if (temperatures && !stmt.isNull(7) && !stmt.isNull(8))
      {
        row.t1 = stmt.getDouble(7);
        row.t2 = stmt.getDouble(8);
      }
      // NumScans must lie within kMaxScans and NumPeaks must fit an int32, so later code can size
      // buffers from them.
      if (row.num_scans < 0 || static_cast<std::uint64_t>(row.num_scans) > kMaxScans || row.num_peaks < 0 ||
          row.num_peaks > std::numeric_limits<std::int32_t>::max())
      {
        absurd(path, "frame " + std::to_string(row.id) + ": absurd NumScans " + std::to_string(row.num_scans) +
                       " or NumPeaks " + std::to_string(row.num_peaks));
      }
      frames.push_back(row);
    }
    return frames;
  }

  // MS2 windows per frame: diaPASEF window groups or ddaPASEF precursors.
  std::map<std::int64_t, std::vector<Window>> readWindows(SqliteDatabase& db)
  {
    std::map<std::int64_t, std::vector<Window>> windows;
    // Columns: frame, scan begin, scan end, isolation m/z, isolation width, collision energy, and
    // the window group (DIA) or precursor (DDA).
    auto read = [&](const char* sql, bool dia) {
      auto stmt = db.prepare(sql);
      while (stmt.step())
      {
        Window w;
        w.scan_begin = stmt.getInt64(1);
        w.scan_end = stmt.getInt64(2);
        w.isolation_mz = stmt.getDouble(3);
        w.isolation_width = stmt.getDouble(4);
        w.collision_energy = stmt.getDouble(5);
        (dia ? w.window_group : w.precursor_id) = stmt.isNull(6) ? -1 : stmt.getInt64(6);
        // A frame that appears in both tables gets its DIA windows first, then its DDA ones; each
        // query is sorted by frame, then scan begin.
        windows[stmt.getInt64(0)].push_back(w);
      }
    };
    if (db.tableExists("DiaFrameMsMsInfo") && db.tableExists("DiaFrameMsMsWindows"))
    {
      read("SELECT i.Frame, w.ScanNumBegin, w.ScanNumEnd, w.IsolationMz, w.IsolationWidth, w.CollisionEnergy, i.WindowGroup "
           "FROM DiaFrameMsMsInfo i JOIN DiaFrameMsMsWindows w ON w.WindowGroup = i.WindowGroup ORDER BY i.Frame, w.ScanNumBegin",
           true);
    }
    if (db.tableExists("PasefFrameMsMsInfo"))
    {
      read("SELECT Frame, ScanNumBegin, ScanNumEnd, IsolationMz, IsolationWidth, CollisionEnergy, Precursor "
           "FROM PasefFrameMsMsInfo ORDER BY Frame, ScanNumBegin",
           false);
    }
    return windows;
  }

  std::map<std::int64_t, PrecursorRow> readPrecursors(SqliteDatabase& db)
  {
    std::map<std::int64_t, PrecursorRow> precursors;
    // Precursors are read only when PasefFrameMsMsInfo exists too; a NULL monoisotopic m/z or
    // charge becomes 0.
    if (!db.tableExists("PasefFrameMsMsInfo") || !db.tableExists("Precursors")) return precursors;
    auto stmt = db.prepare("SELECT Id, LargestPeakMz, MonoisotopicMz, Charge, Intensity, ScanNumber FROM Precursors");
    while (stmt.step())
    {
      PrecursorRow p;
      p.largest_peak_mz = stmt.getDouble(1);
      p.monoisotopic_mz = stmt.isNull(2) ? 0.0 : stmt.getDouble(2);
      p.charge = stmt.isNull(3) ? 0 : stmt.getInt(3);
      p.intensity = stmt.getDouble(4);
      p.scan_number = stmt.getDouble(5);
      // A repeated Id keeps its last row.
      precursors[stmt.getInt64(0)] = p;
    }
    return precursors;
  }
} // namespace Zelvor::Tims
