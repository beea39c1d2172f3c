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

    // Bounds of values read from analysis.tdf: far above any instrument, far below what would
    // exhaust memory (tables are allocated by these counts).
    constexpr std::size_t kMaxScans = 100000;
    constexpr double kMaxDigitizerSamples = 1e8;
    constexpr std::size_t kMaxCompressionRatio = 1024;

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

    class FrameReader
    {
    public:
      // Frames of compression type 2 (zstd); the caller refuses other types.
      explicit FrameReader(const std::string& path) : path_(path)
      {
        std::error_code ec;
        if (!fs::exists(path, ec)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
        in_.open(path, std::ios::binary);
        if (!in_) throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
        file_size_ = fs::file_size(path, ec);
        if (ec) throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, ec.message());
        dctx_ = ZSTD_createDCtx();
      }
      ~FrameReader() { ZSTD_freeDCtx(dctx_); }

      void read(const FrameRow& row, Frame& frame)
      {
        frame.scan_offsets.assign(static_cast<std::size_t>(row.num_scans) + 1, 0);
        frame.tof.clear();
        frame.intensity.clear();
        // Sizes from the file are checked against the file before any memory is reserved.
        if (row.tims_id < 0 || static_cast<std::uint64_t>(row.tims_id) + 8 > file_size_)
        {
          corrupt(row, "frame offset " + std::to_string(row.tims_id) + " lies outside the file");
        }
        in_.seekg(row.tims_id);
        std::uint32_t header[2];
        in_.read(reinterpret_cast<char*>(header), sizeof(header));
        if (!in_) corrupt(row, "cannot read the frame header");
        const std::uint32_t total = header[0];
        const std::uint32_t scans = header[1];
        if (total < 8) corrupt(row, "frame size too small");
        if (total == 8 || row.num_peaks == 0) return; // empty frame
        if (static_cast<std::uint64_t>(row.tims_id) + total > file_size_) corrupt(row, "frame size exceeds the file");
        if (scans > kMaxScans) corrupt(row, "absurd scan count " + std::to_string(scans));
        compressed_.resize(total - 8);
        in_.read(compressed_.data(), static_cast<std::streamsize>(compressed_.size()));
        if (!in_) corrupt(row, "truncated frame");
        const std::size_t words = scans + 2 * static_cast<std::size_t>(row.num_peaks);
        const unsigned long long declared = ZSTD_getFrameContentSize(compressed_.data(), compressed_.size());
        if (declared == ZSTD_CONTENTSIZE_ERROR) corrupt(row, "not zstd data");
        if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != words * 4)
        {
          corrupt(row, "zstd data does not match the frame's peak count");
        }
        if (declared == ZSTD_CONTENTSIZE_UNKNOWN && words * 4 > compressed_.size() * kMaxCompressionRatio + (1u << 20))
        {
          corrupt(row, "peak count " + std::to_string(row.num_peaks) + " cannot come from " +
                         std::to_string(compressed_.size()) + " bytes of zstd data");
        }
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
      std::ifstream in_;
      std::uint64_t file_size_ = 0;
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

    // ---- the steps of loading a TDF folder -------------------------------------------------

    using Metadata = std::map<std::string, std::string>;

    [[noreturn]] void absurd(const std::string& path, const std::string& what)
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, what);
    }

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
      if (!(samples >= 0 && samples <= kMaxDigitizerSamples))
      {
        absurd(path, "absurd DigitizerNumSamples " + std::to_string(samples));
      }
      to_mz.intercept = std::sqrt(mz_low);
      to_mz.slope = (std::sqrt(mz_high) - std::sqrt(mz_low)) / samples;
      if (db.tableExists("MzCalibration") && db.columnNames("MzCalibration").size() >= 13)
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
      }
      return windows;
    }

    std::map<std::int64_t, PrecursorRow> readPrecursors(SqliteDatabase& db)
    {
      std::map<std::int64_t, PrecursorRow> precursors;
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
        precursors[stmt.getInt64(0)] = p;
      }
      return precursors;
    }

    // Run-level description: instrument, time stamp, sample and source file.
    void describeRun(MSExperiment& experiment, const Metadata& meta, const fs::path& dir, const std::string& path)
    {
      auto text = [&](const std::string& key) {
        auto it = meta.find(key);
        return it == meta.end() ? std::string() : it->second;
      };
      experiment.setLoadedFilePath(path);
      experiment.setRunID(dir.stem().string());
      auto& instrument = experiment.getInstrument();
      instrument.setName(text("InstrumentName"));
      instrument.setVendor(text("InstrumentVendor"));
      const std::string serial = text("InstrumentSerialNumber");
      if (!serial.empty()) instrument.setMetaValue("instrument serial number", DataValue(serial));
      const std::string stamp = text("AcquisitionDateTime");
      experiment.setStartTimeStamp(stamp);
      if (!stamp.empty()) experiment.setMetaValue("mzml_start_time_stamp", DataValue(stamp));
      const std::string sample = text("SampleName");
      if (!sample.empty()) experiment.setMetaValue("sample name", DataValue(sample));
      SourceFile source;
      source.setNameOfFile("analysis.tdf");
      source.setPathToFile(fs::absolute(dir).string());
      source.getTerms().push_back({"MS:1002818", "Bruker TDF nativeID format", "", "", ""});
      source.getTerms().push_back({"MS:1002817", "Bruker TDF format", "", "", ""});
      experiment.getSourceFiles().push_back(source);
    }

    // Turns decoded frames into spectra: one per MS1 frame, one per window of an MS2 frame.
    class SpectrumBuilder
    {
    public:
      SpectrumBuilder(const MzConverter& to_mz, const ImConverter& to_im) : to_mz_(to_mz), to_im_(to_im) {}

      MSSpectrum spectrum(const FrameRow& row, const Frame& frame, std::int64_t scan_begin, std::int64_t scan_end, unsigned level)
      {
        MSSpectrum s;
        s.setRT(row.time);
        s.setMSLevel(level);
        s.setType(SpectrumSettings::SpectrumType::CENTROID);
        s.setIMPeakType(IMPeakType::IM_PROFILE);
        s.setPolarity(row.polarity == '-' ? SpectrumSettings::Polarity::NEGATIVE : SpectrumSettings::Polarity::POSITIVE);
        s.setNativeID("merged=" + std::to_string(merged_++) + " frame=" + std::to_string(row.id) + " scanStart=" +
                      std::to_string(scan_begin + 1) + " scanEnd=" + std::to_string(scan_end));
        const std::int64_t begin = std::clamp<std::int64_t>(scan_begin, 0, row.num_scans);
        const std::int64_t end = std::clamp<std::int64_t>(scan_end, begin, row.num_scans);
        const std::size_t first = frame.scan_offsets[static_cast<std::size_t>(begin)];
        const std::size_t last = frame.scan_offsets[static_cast<std::size_t>(end)];
        s.reserve(last - first);
        const double mz_scale = to_mz_.scale(row.t1, row.t2);
        std::vector<float> im;
        im.reserve(last - first);
        for (std::int64_t scan = begin; scan < end; ++scan)
        {
          const float k0 = static_cast<float>(to_im_(static_cast<std::size_t>(scan)));
          for (std::size_t p = frame.scan_offsets[scan]; p < frame.scan_offsets[scan + 1]; ++p)
          {
            s.emplace_back(to_mz_(frame.tof[p]) * mz_scale, static_cast<float>(frame.intensity[p]));
            im.push_back(k0);
          }
        }
        s.setMetaValue("ion mobility lower limit", DataValue(mobility(scan_end - 1)));
        s.setMetaValue("ion mobility upper limit", DataValue(mobility(scan_begin)));
        s.setMetaValue("total ion current", DataValue(s.calculateTIC()));
        s.setIMData(std::move(im), DriftTimeUnit::VSSC);
        return s;
      }

      double mobility(std::int64_t scan) const
      {
        return to_im_(static_cast<std::size_t>(std::clamp<std::int64_t>(scan, 0, static_cast<std::int64_t>(kMaxScans))));
      }

      Precursor precursor(const Window& w, const std::map<std::int64_t, PrecursorRow>& precursors) const
      {
        Precursor p;
        p.setMZ(w.isolation_mz);
        p.setIsolationWindowTarget(w.isolation_mz);
        p.setIsolationWindowLowerOffset(w.isolation_width / 2.0);
        p.setIsolationWindowUpperOffset(w.isolation_width / 2.0);
        p.setMetaValue("isolation window target m/z", DataValue(w.isolation_mz));
        if (w.collision_energy >= 0) p.setActivationEnergy(w.collision_energy);
        p.getActivationMethods().insert("MS:1000133"); // collision-induced dissociation
        const double im_hi = mobility(w.scan_begin);
        const double im_lo = mobility(w.scan_end - 1);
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
            if (pr.scan_number >= 0) p.setDriftTime(mobility(std::llround(std::min(pr.scan_number, double(kMaxScans)))));
          }
        }
        return p;
      }

    private:
      const MzConverter& to_mz_;
      const ImConverter& to_im_;
      std::size_t merged_ = 0;
    };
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
    // A corrupt folder (not SQLite, another schema, absurd values) is corrupt input naming the folder.
    try
    {
      loadTdf_(path, experiment, config);
    }
    catch (const Exception::ParseError&)
    {
      throw;
    }
    catch (const Exception::FileNotFound&)
    {
      throw;
    }
    catch (const Exception::NotImplemented&)
    {
      throw;
    }
    catch (const std::exception& e)
    {
      experiment.clear(true);
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, std::string("corrupt TDF data: ") + e.what());
    }
  }

  void BrukerTimsFile::loadTdf_(const std::string& path, MSExperiment& experiment, const Config& config) const
  {
    const fs::path dir(path);
    SqliteDatabase db((dir / "analysis.tdf").string(), SqliteDatabase::Mode::READ_ONLY);
    const Metadata meta = readGlobalMetadata(db);
    const auto compression = meta.find("TimsCompressionType");
    if (compression != meta.end() && !compression->second.empty() && compression->second != "2")
    {
      throw Exception::NotImplemented(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Bruker TDF compression type " + compression->second + " is not supported (" + path + ")");
    }
    const MzConverter to_mz = makeMzConverter(db, meta, path);
    bool im_calibrated = false;
    ImConverter to_im = makeImConverter(db, meta, im_calibrated);
    const std::vector<FrameRow> frames = readFrames(db, path);
    std::int64_t max_scans = 0;
    for (const auto& f : frames) max_scans = std::max(max_scans, f.num_scans);
    if (!im_calibrated) to_im.last_scan = static_cast<double>(std::max<std::int64_t>(max_scans - 1, 1));
    to_im.build(static_cast<std::size_t>(max_scans));
    const auto windows = readWindows(db);
    const auto precursors = readPrecursors(db);

    experiment.clear(true);
    describeRun(experiment, meta, dir, path);

    FrameReader reader((dir / "analysis.tdf_bin").string());
    Frame frame;
    SpectrumBuilder build(to_mz, to_im);
    const bool ms1_centroid = config.ms1_centroid_mz_ppm > 0 && config.ms1_centroid_im_pct > 0 &&
                              config.ms1_centroid_algo != CentroidAlgorithm::HILLBASED;
    startProgress(0, static_cast<std::int64_t>(frames.size()), "loading Bruker .d frames");
    for (const auto& row : frames)
    {
      nextProgress();
      reader.read(row, frame);
      if (row.msms_type == 0)
      {
        MSSpectrum s = build.spectrum(row, frame, 0, row.num_scans, 1);
        if (ms1_centroid) centroidGreedy2D(s, config.ms1_centroid_mz_ppm, config.ms1_centroid_im_pct);
        experiment.addSpectrum(std::move(s));
        continue;
      }
      auto it = windows.find(row.id);
      if (it == windows.end())
      {
        // An MS/MS frame without window information: the whole frame as one spectrum.
        experiment.addSpectrum(build.spectrum(row, frame, 0, row.num_scans, 2));
        continue;
      }
      for (const auto& w : it->second)
      {
        MSSpectrum s = build.spectrum(row, frame, w.scan_begin, w.scan_end, 2);
        s.getPrecursors().push_back(build.precursor(w, precursors));
        experiment.addSpectrum(std::move(s));
      }
    }
    endProgress();
    experiment.updateRanges();
  }
} // namespace Zelvor
