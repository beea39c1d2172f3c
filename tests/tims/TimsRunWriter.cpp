/*
 * Writes a synthetic timsTOF run as an SQLite analysis.tdf (global metadata, Frames and diaPASEF
 * window tables) beside analysis.tdf_bin, where each frame is an 8-byte header and a zstd block of
 * byte planes; zipFolders packs the top-level files of folders into a zip, each under its prefix.
 * TimsAxes converts between m/z and TOF index (sqrt(m/z) linear in the index) and between 1/K0 and
 * scan (linear, falling with the scan). TimsRunWriter builds everything in "<folder>.partial": the
 * constructor creates the tables and opens a transaction and the bin file, addFrame appends frames
 * in call order, and finish commits and renames the folder into place; a writer destroyed before
 * finish is called deletes the partial folder.
 */
#include "TimsRunWriter.h"

#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <zip.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace ZelvorTest
{
  namespace fs = std::filesystem;

  std::uint32_t TimsAxes::tof(double mz) const
  {
    // Step of sqrt(m/z) per TOF index; with the defaults (100 to 1700 over 1e7 samples) it is
    // (41.231 - 10) / 1e7 ≈ 3.123e-6, so m/z 400 (sqrt 20) rounds to an index of about 3.2
    // million.
    const double slope = (std::sqrt(mz_upper) - std::sqrt(mz_lower)) / samples;
    return static_cast<std::uint32_t>(std::lround((std::sqrt(mz) - std::sqrt(mz_lower)) / slope));
  }

  double TimsAxes::mz(std::uint32_t tof) const
  {
    const double r = std::sqrt(mz_lower) + (std::sqrt(mz_upper) - std::sqrt(mz_lower)) / samples * tof;
    return r * r;
  }

  std::uint32_t TimsAxes::scan(double mobility) const
  {
    // Index of the last scan, kept at least 1 so that a one-scan axis does not divide by zero; 19
    // for the default 20 scans.
    const double last = std::max<double>(scans, 2) - 1.0;
    // Scan 0 holds im_upper: with the defaults, 1/K0 1.1 gives 0.5 * 19 = 9.5, which rounds away
    // from zero to 10; values outside the range clamp to scan 0 or to the last scan.
    const double at = std::round((im_upper - mobility) / (im_upper - im_lower) * last);
    return static_cast<std::uint32_t>(std::clamp(at, 0.0, last));
  }

  double TimsAxes::mobility(std::uint32_t scan) const
  {
    const double last = std::max<double>(scans, 2) - 1.0;
    return im_upper - (im_upper - im_lower) * scan / last;
  }

  namespace
  {
    // The frame's words (scan counts, then TOF steps and intensities) in four byte planes, zstd-compressed.
    std::string encodeFrame(const TimsFrame& frame, std::uint32_t scans)
    {
      // Sorted by scan, then TOF, so that each scan's peaks are contiguous and their TOF steps are
      // never negative.
      std::vector<TimsPeak> peaks = frame.peaks;
      std::sort(peaks.begin(), peaks.end(), [](const TimsPeak& a, const TimsPeak& b) {
        return a.scan != b.scan ? a.scan < b.scan : a.tof < b.tof;
      });
      // One word per scan, then a TOF word and an intensity word per peak. Word 0 stays zero and
      // word s + 1 holds twice the peak count of scan s, so the last scan's count is not stored.
      // With 3 scans and peaks (scan 0, TOF 100, 5), (0, 103, 7), (2, 50, 9), counts 2, 0, 1 give
      // words 0, 4, 0, 101, 5, 3, 7, 51, 9.
      std::vector<std::uint32_t> words(scans + 2 * peaks.size(), 0);
      std::vector<std::uint32_t> counts(scans, 0);
      for (const auto& p : peaks) ++counts.at(p.scan);
      for (std::uint32_t s = 0; s + 1 < scans; ++s) words[s + 1] = 2 * counts[s];
      std::size_t at = scans;
      for (std::size_t k = 0; k < peaks.size(); ++k)
      {
        // The first peak of a scan stores its TOF plus one; later peaks store the step from the
        // previous TOF.
        const bool first_of_scan = k == 0 || peaks[k - 1].scan != peaks[k].scan;
        words[at++] = first_of_scan ? peaks[k].tof + 1 : peaks[k].tof - peaks[k - 1].tof;
        words[at++] = peaks[k].intensity;
      }
      std::string planes(words.size() * 4, '\0');
      for (std::size_t i = 0; i < words.size(); ++i)
      {
        // Plane b holds byte b of every word, least significant first: with 9 words, byte 3 of
        // word 3 lands at 3 + 3 * 9 = 30.
        for (int b = 0; b < 4; ++b) planes[i + b * words.size()] = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
      }
      std::string packed(ZSTD_compressBound(planes.size()), '\0');
      packed.resize(ZSTD_compress(packed.data(), packed.size(), planes.data(), planes.size(), 1));
      return packed;
    }
  } // namespace

  TimsRunWriter::TimsRunWriter(const fs::path& folder, const TimsAxes& axes, const std::vector<TimsWindow>& windows)
    : axes_(axes), folder_(folder.has_filename() ? folder : folder.parent_path())
  {
    // folder_ drops a trailing separator ("run.d/" becomes "run.d"), so the partial folder is the
    // sibling "run.d.partial".
    partial_ = folder_.parent_path() / (folder_.filename().string() + ".partial");
    fs::remove_all(partial_);
    fs::create_directories(partial_);
    db_ = std::make_unique<Zelvor::SqliteDatabase>((partial_ / "analysis.tdf").string(), Zelvor::SqliteDatabase::Mode::CREATE);
    db_->execute("CREATE TABLE GlobalMetadata (Key TEXT, Value TEXT)");
    db_->execute("CREATE TABLE Frames (Id INTEGER PRIMARY KEY, Time REAL, Polarity TEXT, MsMsType INTEGER, TimsId INTEGER, "
                 "NumScans INTEGER, NumPeaks INTEGER)");
    db_->execute("CREATE TABLE DiaFrameMsMsInfo (Frame INTEGER, WindowGroup INTEGER)");
    db_->execute("CREATE TABLE DiaFrameMsMsWindows (WindowGroup INTEGER, ScanNumBegin INTEGER, ScanNumEnd INTEGER, "
                 "IsolationMz REAL, IsolationWidth REAL, CollisionEnergy REAL)");
    const std::pair<const char*, std::string> meta[] = {
      {"TimsCompressionType", "2"}, {"MzAcqRangeLower", std::to_string(axes.mz_lower)},
      {"MzAcqRangeUpper", std::to_string(axes.mz_upper)}, {"DigitizerNumSamples", std::to_string(axes.samples)},
      {"OneOverK0AcqRangeLower", std::to_string(axes.im_lower)}, {"OneOverK0AcqRangeUpper", std::to_string(axes.im_upper)}};
    for (const auto& [key, value] : meta)
    {
      auto insert = db_->prepare("INSERT INTO GlobalMetadata VALUES (?, ?)");
      insert.bind(1, key).bind(2, value);
      (void)insert.step();
    }
    for (const auto& w : windows)
    {
      auto insert = db_->prepare("INSERT INTO DiaFrameMsMsWindows VALUES (?, ?, ?, ?, ?, 20.0)");
      insert.bind(1, w.group).bind(2, w.scan_begin).bind(3, w.scan_end).bind(4, w.isolation_mz).bind(5, w.isolation_width);
      (void)insert.step();
    }
    // The metadata and window rows above are committed as they are inserted; every frame row from
    // here on goes into one transaction that finish commits.
    db_->execute("BEGIN");
    bin_.open(partial_ / "analysis.tdf_bin", std::ios::binary | std::ios::trunc);
    if (!bin_) throw std::runtime_error("cannot write " + (partial_ / "analysis.tdf_bin").string());
  }

  TimsRunWriter::~TimsRunWriter()
  {
    // finish leaves db_ null, so a finished run is kept; otherwise the database is closed before
    // the partial folder is removed, with errors ignored.
    if (db_ == nullptr) return;
    db_.reset();
    bin_.close();
    std::error_code ignored;
    fs::remove_all(partial_, ignored);
  }

  void TimsRunWriter::addFrame(const TimsFrame& frame)
  {
    const std::string packed = encodeFrame(frame, axes_.scans);
    // The size of the block including these 8 bytes, then the scan count, in the machine's byte
    // order.
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(packed.size() + 8), axes_.scans};
    bin_.write(reinterpret_cast<const char*>(header), sizeof(header));
    bin_.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    const std::int64_t id = ++frames_;
    const double time = frame.time >= 0.0 ? frame.time : 0.1 * static_cast<double>(id);
    auto insert = db_->prepare("INSERT INTO Frames VALUES (?, ?, '+', ?, ?, ?, ?)");
    // TimsId is the byte offset of this frame's header in analysis.tdf_bin; a 92-byte block moves
    // the next offset on by 100.
    insert.bind(1, id).bind(2, time).bind(3, frame.msms_type).bind(4, offset_);
    insert.bind(5, static_cast<std::int64_t>(axes_.scans)).bind(6, static_cast<std::int64_t>(frame.peaks.size()));
    (void)insert.step();
    if (frame.window_group >= 0)
    {
      auto dia = db_->prepare("INSERT INTO DiaFrameMsMsInfo VALUES (?, ?)");
      dia.bind(1, id).bind(2, frame.window_group);
      (void)dia.step();
    }
    offset_ += static_cast<std::int64_t>(packed.size() + 8);
  }

  void TimsRunWriter::finish()
  {
    // Closing flushes the stream, so a failed write shows in its state before the commit.
    bin_.close();
    if (!bin_) throw std::runtime_error("cannot write the frames of a timsTOF run");
    db_->execute("COMMIT");
    db_.reset();
    fs::remove_all(folder_);
    fs::rename(partial_, folder_);
  }

  void writeTimsRun(const fs::path& folder, const TimsRun& run)
  {
    TimsRunWriter writer(folder, run, run.windows);
    for (const auto& frame : run.frames) writer.addFrame(frame);
    writer.finish();
  }

  void zipFolder(const fs::path& folder, const fs::path& zip, bool deflate, const std::string& prefix)
  {
    zipFolders({{folder, prefix}}, zip, deflate);
  }

  void zipFolders(const std::vector<std::pair<fs::path, std::string>>& folders, const fs::path& zip, bool deflate)
  {
    int code = 0;
    zip_t* archive = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) throw std::runtime_error("cannot create " + zip.string());
    for (const auto& [folder, prefix] : folders)
    {
      for (const auto& entry : fs::directory_iterator(folder))
      {
        zip_source_t* source = zip_source_file(archive, entry.path().c_str(), 0, -1);
        // ZIP_FL_OVERWRITE lets a later file with the same prefixed name replace an earlier one.
        const zip_int64_t index =
          zip_file_add(archive, (prefix + entry.path().filename().string()).c_str(), source, ZIP_FL_OVERWRITE);
        if (index < 0) throw std::runtime_error("cannot add " + entry.path().string());
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
      }
    }
    if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + zip.string());
  }
} // namespace ZelvorTest
