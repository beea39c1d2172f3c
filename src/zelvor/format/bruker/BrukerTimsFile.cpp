#include <zelvor/format/bruker/BrukerTimsFile.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/kernel/MSExperiment.h>

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <limits>
#include <optional>

namespace Zelvor
{
  namespace fs = std::filesystem;

  namespace
  {
    // TOF index -> m/z. With an MzCalibration row (model 1) the flight time
    //   t = index * timebase + delay  (ns)
    // relates to m/z by  t = C0 + sqrt(1e12 / C1 * (m + C4)) + C2 * m,  solved for m by Newton
    // steps once per index into a table; a frame's temperatures (T1, T2) against the
    // calibration's scale m by 1 - 1e-6 * (dC1 * dT1 + dC2 * dT2). Without calibration, sqrt(m/z)
    // is linear in the index across [MzAcqRangeLower, MzAcqRangeUpper].
    struct MzConverter
    {
      bool calibrated = false;
      double timebase = 0.2, delay = 0.0, t1 = 0, t2 = 0, dc1 = 0, dc2 = 0, c0 = 0, c1 = 1, c2 = 0, c4 = 0;
      double intercept = 0.0;
      double slope = 1.0;
      std::vector<double> table;

      double solve(double t) const
      {
        const double k = std::sqrt(1e12 / c1);
        double m = c1 * ((t - c0) * 1e-6) * ((t - c0) * 1e-6);
        for (int i = 0; i < 8; ++i)
        {
          const double root = std::sqrt(std::max(m + c4, 1e-12));
          const double f = c0 + k * root + c2 * m - t;
          const double df = 0.5 * k / root + c2;
          const double step = f / df;
          m -= step;
          if (std::fabs(step) < 1e-12 * std::max(m, 1.0)) break;
        }
        return m;
      }

      void build(std::size_t samples)
      {
        table.resize(samples + 1);
        for (std::size_t i = 0; i <= samples; ++i)
        {
          table[i] = calibrated ? solve(static_cast<double>(i) * timebase + delay)
                                : (intercept + slope * static_cast<double>(i)) * (intercept + slope * static_cast<double>(i));
        }
      }

      double scale(double frame_t1, double frame_t2) const
      {
        if (!calibrated || std::isnan(frame_t1) || std::isnan(frame_t2)) return 1.0;
        return 1.0 - 1e-6 * (dc1 * (frame_t1 - t1) + dc2 * (frame_t2 - t2));
      }

      double operator()(std::uint32_t tof) const
      {
        if (tof < table.size()) return table[tof];
        if (calibrated) return solve(static_cast<double>(tof) * timebase + delay);
        const double r = intercept + slope * static_cast<double>(tof);
        return r * r;
      }
    };

    // Scan number -> 1/K0 (V·s/cm²). The TIMS calibration (model 2) names the scan range of
    // the ramp: scan C4 is at the upper end of the acquisition range (OneOverK0AcqRangeUpper)
    // and scan C1 at its lower end; 1/K0 falls linearly in between (within 0.006 of the vendor
    // conversion on timsTOF Pro data). Without calibration the range spans all scans.
    struct ImConverter
    {
      double upper = 1.6, lower = 0.6;
      double first_scan = 0.0, last_scan = 1.0;
      std::vector<double> table;

      double linear(double scan) const { return upper - (upper - lower) * (scan - first_scan) / (last_scan - first_scan); }
      void build(std::size_t scans)
      {
        table.resize(scans + 1);
        for (std::size_t s = 0; s <= scans; ++s) table[s] = linear(static_cast<double>(s));
      }
      double operator()(std::size_t scan) const { return scan < table.size() ? table[scan] : linear(static_cast<double>(scan)); }
    };

    struct FrameRow
    {
      std::int64_t id = 0;
      double time = 0.0;
      char polarity = '+';
      int msms_type = 0;
      std::int64_t tims_id = 0;
      std::int64_t num_scans = 0;
      std::int64_t num_peaks = 0;
      double t1 = std::numeric_limits<double>::quiet_NaN();
      double t2 = std::numeric_limits<double>::quiet_NaN();
    };

    struct Window
    {
      std::int64_t scan_begin = 0; // inclusive
      std::int64_t scan_end = 0;   // exclusive
      double isolation_mz = 0.0;
      double isolation_width = 0.0;
      double collision_energy = -1.0;
      // ddaPASEF only
      std::int64_t precursor_id = -1;
    };

    struct PrecursorRow
    {
      double monoisotopic_mz = 0.0;
      double largest_peak_mz = 0.0;
      int charge = 0;
      double intensity = 0.0;
      double scan_number = -1.0;
    };

    // One decoded frame: per scan the start in the peak arrays.
    struct Frame
    {
      std::vector<std::uint32_t> scan_offsets; // size scans + 1
      std::vector<std::uint32_t> tof;
      std::vector<std::uint32_t> intensity;
    };

    std::string metaValue(SqliteDatabase& /*db*/, const std::map<std::string, std::string>& meta, const std::string& key)
    {
      auto it = meta.find(key);
      return it == meta.end() ? std::string() : it->second;
    }

    class FrameReader
    {
    public:
      FrameReader(const std::string& path, int compression) : path_(path), compression_(compression)
      {
        in_.open(path, std::ios::binary);
        if (!in_) throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
        dctx_ = ZSTD_createDCtx();
      }
      ~FrameReader() { ZSTD_freeDCtx(dctx_); }

      void read(const FrameRow& row, Frame& frame)
      {
        frame.scan_offsets.assign(static_cast<std::size_t>(row.num_scans) + 1, 0);
        frame.tof.clear();
        frame.intensity.clear();
        in_.seekg(row.tims_id);
        std::uint32_t header[2];
        in_.read(reinterpret_cast<char*>(header), sizeof(header));
        if (!in_) corrupt(row, "cannot read the frame header");
        const std::uint32_t total = header[0];
        const std::uint32_t scans = header[1];
        if (total < 8) corrupt(row, "frame size too small");
        if (total == 8 || row.num_peaks == 0) return; // empty frame
        compressed_.resize(total - 8);
        in_.read(compressed_.data(), static_cast<std::streamsize>(compressed_.size()));
        if (!in_) corrupt(row, "truncated frame");
        const std::size_t words = scans + 2 * static_cast<std::size_t>(row.num_peaks);
        raw_.resize(words * 4);
        const std::size_t got = ZSTD_decompressDCtx(dctx_, raw_.data(), raw_.size(), compressed_.data(), compressed_.size());
        if (ZSTD_isError(got) || got != raw_.size()) corrupt(row, "zstd data does not match the frame's peak count");
        // The four bytes of each 32-bit word are stored in four planes.
        const std::size_t plane = words;
        const auto* b = reinterpret_cast<const unsigned char*>(raw_.data());
        auto word = [&](std::size_t i) -> std::uint32_t {
          return std::uint32_t(b[i]) | (std::uint32_t(b[i + plane]) << 8) | (std::uint32_t(b[i + 2 * plane]) << 16) |
                 (std::uint32_t(b[i + 3 * plane]) << 24);
        };
        // Words 1..scans-1 hold twice the peak count of scans 0..scans-2; the last scan takes the rest.
        const std::size_t peaks = static_cast<std::size_t>(row.num_peaks);
        std::size_t offset = 0;
        const std::size_t nscans = std::min<std::size_t>(scans, static_cast<std::size_t>(row.num_scans));
        for (std::size_t s = 0; s < nscans; ++s)
        {
          frame.scan_offsets[s] = static_cast<std::uint32_t>(offset);
          if (s + 1 < scans) offset += word(s + 1) / 2;
          else offset = peaks;
        }
        for (std::size_t s = nscans; s < frame.scan_offsets.size(); ++s) frame.scan_offsets[s] = static_cast<std::uint32_t>(peaks);
        if (offset > peaks) corrupt(row, "scan peak counts exceed the frame's peak count");
        frame.tof.resize(peaks);
        frame.intensity.resize(peaks);
        for (std::size_t s = 0; s < nscans; ++s)
        {
          std::uint32_t tof = 0;
          const std::size_t end = frame.scan_offsets[s + 1];
          for (std::size_t p = frame.scan_offsets[s]; p < end; ++p)
          {
            tof += word(scans + 2 * p);
            frame.tof[p] = tof - 1;
            frame.intensity[p] = word(scans + 2 * p + 1);
          }
        }
      }

    private:
      [[noreturn]] void corrupt(const FrameRow& row, const std::string& what) const
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_,
                                    "frame " + std::to_string(row.id) + ": " + what);
      }

      std::string path_;
      int compression_;
      std::ifstream in_;
      ZSTD_DCtx* dctx_ = nullptr;
      std::vector<char> compressed_;
      std::vector<char> raw_;
    };

    // Greedy centroiding in m/z and ion mobility: the most intense remaining peak absorbs every
    // remaining peak within the tolerances; the centroid is the intensity-weighted mean.
    void centroidGreedy2D(MSSpectrum& spectrum, double mz_ppm, double im_pct)
    {
      if (spectrum.empty() || !spectrum.containsIMData()) return;
      const std::size_t im_index = spectrum.getIMData().first;
      const auto& im = spectrum.getFloatDataArrays()[im_index];
      const std::size_t n = spectrum.size();
      std::vector<std::size_t> by_mz(n);
      std::iota(by_mz.begin(), by_mz.end(), 0);
      std::sort(by_mz.begin(), by_mz.end(), [&](std::size_t a, std::size_t b) { return spectrum[a].getMZ() < spectrum[b].getMZ(); });
      std::vector<double> sorted_mz(n);
      for (std::size_t i = 0; i < n; ++i) sorted_mz[i] = spectrum[by_mz[i]].getMZ();
      std::vector<std::size_t> by_intensity(by_mz);
      std::sort(by_intensity.begin(), by_intensity.end(),
                [&](std::size_t a, std::size_t b) { return spectrum[a].getIntensity() > spectrum[b].getIntensity(); });
      std::vector<char> used(n, 0);
      std::vector<std::pair<Peak1D, float>> out;
      for (std::size_t seed : by_intensity)
      {
        if (used[seed]) continue;
        const double mz0 = spectrum[seed].getMZ();
        const double im0 = im[seed];
        const double dmz = mz0 * mz_ppm * 1e-6;
        const double dim = std::fabs(im0) * im_pct * 1e-2;
        double sum_i = 0, sum_mz = 0, sum_im = 0;
        auto lo = std::lower_bound(sorted_mz.begin(), sorted_mz.end(), mz0 - dmz) - sorted_mz.begin();
        for (std::size_t k = static_cast<std::size_t>(lo); k < n && sorted_mz[k] <= mz0 + dmz; ++k)
        {
          const std::size_t j = by_mz[k];
          if (used[j] || std::fabs(im[j] - im0) > dim) continue;
          used[j] = 1;
          const double w = spectrum[j].getIntensity();
          sum_i += w;
          sum_mz += w * spectrum[j].getMZ();
          sum_im += w * im[j];
        }
        if (sum_i <= 0) continue;
        out.push_back({Peak1D(sum_mz / sum_i, static_cast<float>(sum_i)), static_cast<float>(sum_im / sum_i)});
      }
      std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first.getMZ() < b.first.getMZ(); });
      const auto unit = spectrum.getIMData().second;
      std::vector<float> new_im(out.size());
      static_cast<std::vector<Peak1D>&>(spectrum).resize(out.size());
      for (std::size_t i = 0; i < out.size(); ++i)
      {
        spectrum[i] = out[i].first;
        new_im[i] = out[i].second;
      }
      spectrum.getFloatDataArrays().clear();
      spectrum.setIMData(std::move(new_im), unit);
      spectrum.setType(SpectrumSettings::SpectrumType::CENTROID);
      spectrum.setIMPeakType(IMPeakType::IM_CENTROIDED);
    }
  } // namespace

  BrukerTimsFile::Format BrukerTimsFile::detectFormat(const std::string& path)
  {
    const fs::path dir(path);
    if (fs::exists(dir / "analysis.tdf")) return Format::TDF;
    if (fs::exists(dir / "analysis.tsf")) return Format::TSF;
    return Format::UNKNOWN;
  }

  void BrukerTimsFile::load(const std::string& path, MSExperiment& experiment) const { load(path, experiment, Config()); }

  void BrukerTimsFile::load(const std::string& path, MSExperiment& experiment, const Config& config) const
  {
    const fs::path dir(path);
    if (!fs::is_directory(dir)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
    const Format format = detectFormat(path);
    if (format == Format::TSF)
    {
      throw Exception::NotImplemented(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Bruker TSF data (" + path + ") is not supported; convert it to mzML first");
    }
    if (format != Format::TDF)
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, (dir / "analysis.tdf").string());
    }
    if (config.ms2_centroid_algo != CentroidAlgorithm::OFF || config.dia_ms2_n_neighbors > 0 ||
        config.ms1_centroid_algo == CentroidAlgorithm::HILLBASED || config.calibrate || config.isotopic_prefilter)
    {
      throw Exception::NotImplemented(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Bruker reader: hill-based centroiding, MS2 aggregation, recalibration and the "
                                      "isotopic prefilter are not available");
    }

    SqliteDatabase db((dir / "analysis.tdf").string(), SqliteDatabase::Mode::READ_ONLY);
    std::map<std::string, std::string> meta;
    {
      auto stmt = db.prepare("SELECT Key, Value FROM GlobalMetadata");
      while (stmt.step()) meta[stmt.getText(0)] = stmt.getText(1);
    }
    const std::string compression = metaValue(db, meta, "TimsCompressionType");
    if (!compression.empty() && compression != "2")
    {
      throw Exception::NotImplemented(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Bruker TDF compression type " + compression + " is not supported (" + path + ")");
    }
    auto number = [&](const std::string& key, double fallback) {
      const std::string v = metaValue(db, meta, key);
      try
      {
        return v.empty() ? fallback : std::stod(v);
      }
      catch (const std::exception&)
      {
        return fallback;
      }
    };

    MzConverter to_mz;
    {
      const double mz_low = number("MzAcqRangeLower", 100.0);
      const double mz_high = number("MzAcqRangeUpper", 1700.0);
      const double samples = number("DigitizerNumSamples", 400000.0);
      to_mz.intercept = std::sqrt(mz_low);
      to_mz.slope = (std::sqrt(mz_high) - std::sqrt(mz_low)) / samples;
      if (db.tableExists("MzCalibration"))
      {
        const auto columns = db.columnNames("MzCalibration");
        const bool complete = columns.size() >= 13;
        if (complete)
        {
          auto stmt = db.prepare("SELECT ModelType, DigitizerTimebase, DigitizerDelay, T1, T2, dC1, dC2, C0, C1, C2, C4 "
                                 "FROM MzCalibration ORDER BY Id LIMIT 1");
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
      }
      to_mz.build(static_cast<std::size_t>(std::max(samples, 0.0)));
    }
    ImConverter to_im;
    to_im.lower = number("OneOverK0AcqRangeLower", 0.6);
    to_im.upper = number("OneOverK0AcqRangeUpper", 1.6);
    bool im_calibrated = false;
    if (db.tableExists("TimsCalibration"))
    {
      auto stmt = db.prepare("SELECT ModelType, C1, C4 FROM TimsCalibration ORDER BY Id LIMIT 1");
      if (stmt.step() && stmt.getInt(0) == 2 && stmt.getDouble(1) > stmt.getDouble(2))
      {
        to_im.first_scan = stmt.getDouble(2);
        to_im.last_scan = stmt.getDouble(1);
        im_calibrated = true;
      }
    }

    // Frames
    std::vector<FrameRow> frames;
    {
      const auto columns = db.columnNames("Frames");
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
        frames.push_back(row);
      }
    }
    std::int64_t max_scans = 0;
    for (const auto& f : frames) max_scans = std::max(max_scans, f.num_scans);
    if (!im_calibrated) to_im.last_scan = static_cast<double>(std::max<std::int64_t>(max_scans - 1, 1));
    to_im.build(static_cast<std::size_t>(max_scans));

    // MS2 windows per frame: diaPASEF window groups or ddaPASEF precursors.
    std::map<std::int64_t, std::vector<Window>> windows;
    std::map<std::int64_t, PrecursorRow> precursors;
    if (db.tableExists("DiaFrameMsMsInfo") && db.tableExists("DiaFrameMsMsWindows"))
    {
      auto stmt = db.prepare(
        "SELECT i.Frame, w.ScanNumBegin, w.ScanNumEnd, w.IsolationMz, w.IsolationWidth, w.CollisionEnergy "
        "FROM DiaFrameMsMsInfo i JOIN DiaFrameMsMsWindows w ON w.WindowGroup = i.WindowGroup ORDER BY i.Frame, w.ScanNumBegin");
      while (stmt.step())
      {
        Window w;
        w.scan_begin = stmt.getInt64(1);
        w.scan_end = stmt.getInt64(2);
        w.isolation_mz = stmt.getDouble(3);
        w.isolation_width = stmt.getDouble(4);
        w.collision_energy = stmt.getDouble(5);
        windows[stmt.getInt64(0)].push_back(w);
      }
    }
    if (db.tableExists("PasefFrameMsMsInfo"))
    {
      auto stmt = db.prepare("SELECT Frame, ScanNumBegin, ScanNumEnd, IsolationMz, IsolationWidth, CollisionEnergy, Precursor "
                             "FROM PasefFrameMsMsInfo ORDER BY Frame, ScanNumBegin");
      while (stmt.step())
      {
        Window w;
        w.scan_begin = stmt.getInt64(1);
        w.scan_end = stmt.getInt64(2);
        w.isolation_mz = stmt.getDouble(3);
        w.isolation_width = stmt.getDouble(4);
        w.collision_energy = stmt.getDouble(5);
        w.precursor_id = stmt.isNull(6) ? -1 : stmt.getInt64(6);
        windows[stmt.getInt64(0)].push_back(w);
      }
      if (db.tableExists("Precursors"))
      {
        auto pstmt = db.prepare("SELECT Id, LargestPeakMz, MonoisotopicMz, Charge, Intensity, ScanNumber FROM Precursors");
        while (pstmt.step())
        {
          PrecursorRow p;
          p.largest_peak_mz = pstmt.getDouble(1);
          p.monoisotopic_mz = pstmt.isNull(2) ? 0.0 : pstmt.getDouble(2);
          p.charge = pstmt.isNull(3) ? 0 : pstmt.getInt(3);
          p.intensity = pstmt.getDouble(4);
          p.scan_number = pstmt.getDouble(5);
          precursors[pstmt.getInt64(0)] = p;
        }
      }
    }

    experiment.clear(true);
    experiment.setLoadedFilePath(path);
    experiment.setRunID(dir.stem().string());
    {
      auto& instrument = experiment.getInstrument();
      instrument.setName(metaValue(db, meta, "InstrumentName"));
      instrument.setVendor(metaValue(db, meta, "InstrumentVendor"));
      const std::string serial = metaValue(db, meta, "InstrumentSerialNumber");
      if (!serial.empty()) instrument.setMetaValue("instrument serial number", DataValue(serial));
      const std::string stamp = metaValue(db, meta, "AcquisitionDateTime");
      experiment.setStartTimeStamp(stamp);
      if (!stamp.empty()) experiment.setMetaValue("mzml_start_time_stamp", DataValue(stamp));
      const std::string sample = metaValue(db, meta, "SampleName");
      if (!sample.empty()) experiment.setMetaValue("sample name", DataValue(sample));
      SourceFile source;
      source.setNameOfFile("analysis.tdf");
      source.setPathToFile(fs::absolute(dir).string());
      source.getTerms().push_back({"MS:1002818", "Bruker TDF nativeID format", "", "", ""});
      source.getTerms().push_back({"MS:1002817", "Bruker TDF format", "", "", ""});
      experiment.getSourceFiles().push_back(source);
    }

    FrameReader reader((dir / "analysis.tdf_bin").string(), 2);
    Frame frame;
    const bool ms1_centroid = config.ms1_centroid_mz_ppm > 0 && config.ms1_centroid_im_pct > 0 &&
                              config.ms1_centroid_algo != CentroidAlgorithm::HILLBASED;
    std::size_t merged = 0;

    auto make_spectrum = [&](const FrameRow& row, std::int64_t scan_begin, std::int64_t scan_end, unsigned level) {
      MSSpectrum s;
      s.setRT(row.time);
      s.setMSLevel(level);
      s.setType(SpectrumSettings::SpectrumType::CENTROID);
      s.setIMPeakType(IMPeakType::IM_PROFILE);
      s.setPolarity(row.polarity == '-' ? SpectrumSettings::Polarity::NEGATIVE : SpectrumSettings::Polarity::POSITIVE);
      s.setNativeID("merged=" + std::to_string(merged++) + " frame=" + std::to_string(row.id) + " scanStart=" +
                    std::to_string(scan_begin + 1) + " scanEnd=" + std::to_string(scan_end));
      const std::size_t first = frame.scan_offsets[static_cast<std::size_t>(std::max<std::int64_t>(scan_begin, 0))];
      const std::size_t last = frame.scan_offsets[static_cast<std::size_t>(std::min<std::int64_t>(scan_end, row.num_scans))];
      s.reserve(last - first);
      const double mz_scale = to_mz.scale(row.t1, row.t2);
      std::vector<float> im;
      im.reserve(last - first);
      for (std::int64_t scan = std::max<std::int64_t>(scan_begin, 0); scan < std::min<std::int64_t>(scan_end, row.num_scans); ++scan)
      {
        const float k0 = static_cast<float>(to_im(static_cast<std::size_t>(scan)));
        for (std::size_t p = frame.scan_offsets[scan]; p < frame.scan_offsets[scan + 1]; ++p)
        {
          s.emplace_back(to_mz(frame.tof[p]) * mz_scale, static_cast<float>(frame.intensity[p]));
          im.push_back(k0);
        }
      }
      const double im_high = to_im(static_cast<std::size_t>(std::max<std::int64_t>(scan_begin, 0)));
      const double im_low = to_im(static_cast<std::size_t>(std::max<std::int64_t>(scan_end - 1, 0)));
      s.setMetaValue("ion mobility lower limit", DataValue(im_low));
      s.setMetaValue("ion mobility upper limit", DataValue(im_high));
      s.setMetaValue("total ion current", DataValue(s.calculateTIC()));
      s.setIMData(std::move(im), DriftTimeUnit::VSSC);
      return s;
    };

    startProgress(0, static_cast<std::int64_t>(frames.size()), "loading Bruker .d frames");
    for (const auto& row : frames)
    {
      nextProgress();
      reader.read(row, frame);
      if (row.msms_type == 0)
      {
        MSSpectrum s = make_spectrum(row, 0, row.num_scans, 1);
        if (ms1_centroid) centroidGreedy2D(s, config.ms1_centroid_mz_ppm, config.ms1_centroid_im_pct);
        experiment.addSpectrum(std::move(s));
        continue;
      }
      auto it = windows.find(row.id);
      if (it == windows.end())
      {
        // An MS/MS frame without window information: the whole frame as one spectrum.
        experiment.addSpectrum(make_spectrum(row, 0, row.num_scans, 2));
        continue;
      }
      for (const auto& w : it->second)
      {
        MSSpectrum s = make_spectrum(row, w.scan_begin, w.scan_end, 2);
        Precursor p;
        p.setMZ(w.isolation_mz);
        p.setIsolationWindowTarget(w.isolation_mz);
        p.setIsolationWindowLowerOffset(w.isolation_width / 2.0);
        p.setIsolationWindowUpperOffset(w.isolation_width / 2.0);
        p.setMetaValue("isolation window target m/z", DataValue(w.isolation_mz));
        if (w.collision_energy >= 0) p.setActivationEnergy(w.collision_energy);
        p.getActivationMethods().insert("MS:1000133"); // collision-induced dissociation
        const double im_hi = to_im(static_cast<std::size_t>(std::max<std::int64_t>(w.scan_begin, 0)));
        const double im_lo = to_im(static_cast<std::size_t>(std::max<std::int64_t>(w.scan_end - 1, 0)));
        p.setDriftTime((im_hi + im_lo) / 2.0);
        p.setDriftTimeUnit(DriftTimeUnit::VSSC);
        p.setDriftTimeWindowLowerOffset((im_hi - im_lo) / 2.0);
        p.setDriftTimeWindowUpperOffset((im_hi - im_lo) / 2.0);
        if (w.precursor_id >= 0)
        {
          auto pit = precursors.find(w.precursor_id);
          if (pit != precursors.end())
          {
            const auto& pr = pit->second;
            p.setMZ(pr.monoisotopic_mz > 0 ? pr.monoisotopic_mz : pr.largest_peak_mz);
            p.setCharge(pr.charge);
            p.setIntensity(pr.intensity);
            if (pr.scan_number >= 0)
            {
              p.setDriftTime(to_im(static_cast<std::size_t>(std::lround(pr.scan_number))));
            }
          }
        }
        s.getPrecursors().push_back(p);
        experiment.addSpectrum(std::move(s));
      }
    }
    endProgress();
    experiment.updateRanges();
  }
} // namespace Zelvor
