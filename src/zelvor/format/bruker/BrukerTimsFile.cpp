/*
 * Reads a timsTOF TDF run into an MSExperiment. load checks that the path is a folder or archive
 * holding analysis.tdf. loadTdf_ then reads the SQLite metadata, builds the m/z and 1/K0
 * converters and the frame, window and precursor tables, and drives a SignalPipeline frame by
 * frame. An optional recalibration rewrites the m/z converter before any spectrum is built.
 * SpectrumBuilder then turns each MS1 frame, and each window of an MS2 frame, into a spectrum.
 * Exceptions other than the four rethrown unchanged are replaced by a ParseError naming the path,
 * and the experiment is cleared.
 */
#include <zelvor/format/bruker/BrukerTimsFile.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/bruker/TimsRecalibration.h>
#include <zelvor/format/bruker/TimsSignalPipeline.h>
#include <zelvor/format/bruker/TimsSource.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>
#include <filesystem>

namespace Zelvor
{
  namespace fs = std::filesystem;
  using Tims::FrameRow;

  namespace
  {
    // Default search window of the reference ions for the m/z recalibration (ppm).
    constexpr double kDefaultCalibrationTolerance = 20.0;

    // Run-level description: instrument, time stamp, sample and source file.
    void describeRun(MSExperiment& experiment, const Tims::Metadata& meta, const fs::path& dir, const std::string& path)
    {
      // A missing metadata key reads as an empty string, and the empty checks below then skip the
      // optional meta values.
      auto text = [&](const std::string& key) {
        auto it = meta.find(key);
        return it == meta.end() ? std::string() : it->second;
      };
      experiment.setLoadedFilePath(path);
      // For "run.d.zip", stem() gives "run.d", and the stem below gives the run ID "run". A plain
      // "run.d" folder gives "run" the same way.
      const fs::path name = dir.extension() == ".zip" ? dir.stem() : dir.filename(); // run.d.zip: run.d
        experiment.setRunID(name.stem().string());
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

    // Turns the signal of each spectrum into an MSSpectrum.
    class SpectrumBuilder
    {
    public:
      SpectrumBuilder(const Tims::ImConverter& to_im, bool hill_bounds) : to_im_(to_im), hill_bounds_(hill_bounds) {}

      // Builds one centroid spectrum from already processed signal. Centroided signal carries its
      // own mobility per peak. Profile points carry a scan number that is converted through
      // to_im_. scan_begin and scan_end bound the scan range half-open, [scan_begin, scan_end).
      MSSpectrum spectrum(const FrameRow& row, const Tims::Signal& signal, std::int64_t scan_begin, std::int64_t scan_end, unsigned level)
      {
        MSSpectrum s;
        s.setRT(row.time);
        s.setMSLevel(level);
        s.setType(SpectrumSettings::SpectrumType::CENTROID);
        s.setPolarity(row.polarity == '-' ? SpectrumSettings::Polarity::NEGATIVE : SpectrumSettings::Polarity::POSITIVE);
        // The range is written 1-based and inclusive. For scans [0, 927) this gives scanStart=1
        // and scanEnd=927. merged_ counts up across every spectrum built by this builder, so each
        // native ID is unique within a load.
        s.setNativeID("merged=" + std::to_string(merged_++) + " frame=" + std::to_string(row.id) + " scanStart=" +
                      std::to_string(scan_begin + 1) + " scanEnd=" + std::to_string(scan_end));
        std::vector<float> im;
        if (signal.centroided)
        {
          s.setIMPeakType(IMPeakType::IM_CENTROIDED);
          s.reserve(signal.centroids.size());
          im.reserve(signal.centroids.size());
          for (const auto& c : signal.centroids)
          {
            s.emplace_back(c.mz, static_cast<float>(c.intensity));
            im.push_back(static_cast<float>(c.mobility));
          }
          // The hill arrays are attached only when the pipeline produced hills and the config asks
          // for them, so they stay aligned one to one with the peaks.
          if (signal.hills && hill_bounds_) attachHillBounds(s, signal.centroids);
        }
        else
        {
          s.setIMPeakType(IMPeakType::IM_PROFILE);
          s.reserve(signal.points.size());
          im.reserve(signal.points.size());
          for (const auto& p : signal.points)
          {
            s.emplace_back(p.mz, static_cast<float>(p.intensity));
            im.push_back(static_cast<float>(to_im_(p.scan)));
          }
        }
        // 1/K0 falls as the scan number rises, so the last scan of the range gives the lower limit
        // and the first scan gives the upper limit.
        s.setMetaValue("ion mobility lower limit", DataValue(mobility(scan_end - 1)));
        s.setMetaValue("ion mobility upper limit", DataValue(mobility(scan_begin)));
        s.setMetaValue("total ion current", DataValue(s.calculateTIC()));
        s.setIMData(std::move(im), DriftTimeUnit::VSSC);
        return s;
      }

      double mobility(std::int64_t scan) const
      {
        // Clamps the scan to [0, kMaxScans]. A range whose scan_end is 0 therefore asks for scan 0
        // instead of a negative index.
        return to_im_(static_cast<std::size_t>(std::clamp<std::int64_t>(scan, 0, static_cast<std::int64_t>(Tims::kMaxScans))));
      }

      // Starts from the DIA window's isolation m/z and the midpoint of its mobility range. A
      // matching precursor row, when present, then overrides the m/z, charge, intensity and drift
      // time.
      Precursor precursor(const Tims::Window& w, const std::map<std::int64_t, Tims::PrecursorRow>& precursors) const
      {
        Precursor p;
        p.setMZ(w.isolation_mz);
        p.setIsolationWindowTarget(w.isolation_mz);
        // The isolation width is split evenly around the target, so a 2.0 width gives offsets of
        // 1.0 on each side.
        p.setIsolationWindowLowerOffset(w.isolation_width / 2.0);
        p.setIsolationWindowUpperOffset(w.isolation_width / 2.0);
        p.setMetaValue("isolation window target m/z", DataValue(w.isolation_mz));
        // A negative collision energy means none is known, and the activation energy is left
        // unset.
        if (w.collision_energy >= 0) p.setActivationEnergy(w.collision_energy);
        p.getActivationMethods().insert("MS:1000133"); // collision-induced dissociation
        const double im_hi = mobility(w.scan_begin);
        const double im_lo = mobility(w.scan_end - 1);
        // Midpoint and half-width of the window in 1/K0. For example, bounds of 1.2 and 0.8 give a
        // drift time of 1.0 with offsets of 0.2.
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
            // The monoisotopic m/z is used when it is positive; otherwise the largest peak's m/z
            // stands in.
            p.setMZ(pr.monoisotopic_mz > 0 ? pr.monoisotopic_mz : pr.largest_peak_mz);
            p.setCharge(pr.charge);
            p.setIntensity(pr.intensity);
            // The precursor's fractional scan number is capped at kMaxScans and rounded to a whole
            // scan before conversion.
            if (pr.scan_number >= 0) p.setDriftTime(mobility(std::llround(std::min(pr.scan_number, double(Tims::kMaxScans)))));
          }
        }
        return p;
      }

    private:
      // The bounding box of each centroid's hill, as four arrays beside the peaks.
      static void attachHillBounds(MSSpectrum& s, const Tims::Centroids& centroids)
      {
        // Pointers to members let one loop fill the four bound arrays in this fixed order.
        const std::pair<const char*, double Tims::Centroid::*> bounds[] = {
          {"hill m/z lower", &Tims::Centroid::mz_lower},
          {"hill m/z upper", &Tims::Centroid::mz_upper},
          {"hill ion mobility lower", &Tims::Centroid::mobility_lower},
          {"hill ion mobility upper", &Tims::Centroid::mobility_upper}};
        for (const auto& [name, member] : bounds)
        {
          DataArrays::FloatDataArray array;
          array.setName(name);
          array.reserve(centroids.size());
          for (const auto& c : centroids) array.push_back(static_cast<float>(c.*member));
          s.getFloatDataArrays().push_back(std::move(array));
        }
      }

      // Held by reference, so the builder must not outlive the ImConverter it was given.
      const Tims::ImConverter& to_im_;
      bool hill_bounds_ = false;
      std::size_t merged_ = 0;
    };

    // Recalibrates `to_mz` on the reference ions found in the MS1 frames; a warning and no
    // change when that cannot be done.
    void recalibrate(Tims::MzConverter& to_mz, Tims::SignalPipeline& signal, const std::vector<FrameRow>& frames,
                     SqliteDatabase& db, double tolerance, const std::string& path)
    {
      // The polarity of the first frame selects which reference masses are read. With no frames at
      // all it defaults to positive.
      const char polarity = frames.empty() ? '+' : frames.front().polarity;
      // A tolerance of 0 or less falls back to the 20 ppm default.
      Tims::ReferenceIonSearch search(Tims::readReferenceMasses(db, polarity), tolerance > 0 ? tolerance : kDefaultCalibrationTolerance);
      for (std::size_t i = 0; i < frames.size(); ++i)
      {
        // Only MS1 frames (msms_type 0) contribute reference ions. Each one is read over all of
        // its scans.
        if (frames[i].msms_type != 0) continue;
        search.addFrame(signal.points(i, 0, frames[i].num_scans));
        signal.release(i + 1);
      }
      const auto fit = search.fit();
      if (!fit.done)
      {
        getThreadLocalLogWarn() << "Warning: m/z recalibration of '" << path << "' is not possible: " << fit.reason
                                << ". The data keep the instrument's calibration." << std::endl;
        return;
      }
      to_mz.recal_offset = fit.offset;
      to_mz.recal_slope = fit.slope;
      // The table is rebuilt over the same index range: build(n) makes n + 1 entries, so size() -
      // 1 restores the previous n. An empty table rebuilds with a single entry.
      to_mz.build(to_mz.table.empty() ? 0 : to_mz.table.size() - 1);
      getThreadLocalLogInfo() << "m/z recalibration of '" << path << "' on " << fit.ions
                              << " reference ions of its calibration (largest correction " << fit.largest_shift_ppm
                              << " ppm)." << std::endl;
    }
  } // namespace

  BrukerTimsFile::Format BrukerTimsFile::detectFormat(const std::string& path)
  {
    // TDF is checked before TSF, so a path holding both files counts as TDF.
    if (Tims::Source::holds(path, "analysis.tdf")) return Format::TDF;
    if (Tims::Source::holds(path, "analysis.tsf")) return Format::TSF;
    return Format::UNKNOWN;
  }

  void BrukerTimsFile::load(const std::string& path, MSExperiment& experiment) const { load(path, experiment, Config()); }

  void BrukerTimsFile::load(const std::string& path, MSExperiment& experiment, const Config& config) const
  {
    const fs::path dir(path);
    std::error_code ec;
    // The error_code overload turns a missing or unreadable path into false instead of throwing.
    const bool folder = fs::is_directory(dir, ec);
    if (!folder && !Tims::Source::isArchive(path)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
    const Format format = detectFormat(path);
    if (format == Format::TSF)
    {
      throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Bruker TSF data (" + path + ") is not supported; convert it to mzML first");
    }
    // Only folders are rejected here. An archive with no detected format goes on to loadTdf_, and
    // its failures surface through the ParseError conversion below.
    if (format != Format::TDF && folder)
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, (dir / "analysis.tdf").string());
    }
    // A corrupt folder or archive (not SQLite, another schema, absurd values) is corrupt input naming it.
    try
    {
      loadTdf_(path, experiment, config);
    }
    catch (const Exception::ParseError&)
    {
      // The already specific exceptions pass through untouched. Only other std::exception types
      // are turned into a ParseError.
      throw;
    }
    catch (const Exception::FileNotFound&)
    {
      throw;
    }
    catch (const Exception::IncompatibleInput&)
    {
      throw;
    }
    catch (const Exception::UnableToCreateFile&)
    {
      throw;
    }
    catch (const std::exception& e)
    {
      // The experiment may be partly filled by the time of failure, so it is cleared before the
      // ParseError is thrown.
      experiment.clear(true);
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, std::string("corrupt TDF data: ") + e.what());
    }
  }

  void BrukerTimsFile::loadTdf_(const std::string& path, MSExperiment& experiment, const Config& config) const
  {
    const fs::path dir(path);
    Tims::Source source(path);
    SqliteDatabase db(source.databasePath(), SqliteDatabase::Mode::READ_ONLY);
    const Tims::Metadata meta = Tims::readGlobalMetadata(db);
    const auto compression = meta.find("TimsCompressionType");
    // A missing or empty compression type is accepted, as is "2"; any other value is rejected.
    if (compression != meta.end() && !compression->second.empty() && compression->second != "2")
    {
      throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Bruker TDF compression type " + compression->second + " is not supported (" + path + ")");
    }
    Tims::MzConverter to_mz = Tims::makeMzConverter(db, meta, path);
    bool im_calibrated = false;
    Tims::ImConverter to_im = Tims::makeImConverter(db, meta, im_calibrated);
    const std::vector<FrameRow> frames = Tims::readFrames(db, path);
    std::int64_t max_scans = 0;
    for (const auto& f : frames) max_scans = std::max(max_scans, f.num_scans);
    // Without a TIMS calibration, the ramp spans every scan of the largest frame. For example, 927
    // scans give last_scan 926, so scan 0 maps to the upper 1/K0 and scan 926 to the lower. The
    // max with 1 avoids a zero divisor for frames of one scan or none.
    if (!im_calibrated) to_im.last_scan = static_cast<double>(std::max<std::int64_t>(max_scans - 1, 1));
    // The table covers scans 0 to max_scans. Higher scans fall back to the linear formula.
    to_im.build(static_cast<std::size_t>(max_scans));
    const auto windows = Tims::readWindows(db);
    const auto precursors = Tims::readPrecursors(db);

    experiment.clear(true);
    describeRun(experiment, meta, dir, path);

    Tims::FrameReader reader(source.openFrames(Tims::framesReach(frames)), (dir / "analysis.tdf_bin").string());
    Tims::SignalPipeline signal(config, reader, frames, windows, to_mz, to_im);
    // This runs before the loop, so every spectrum below is built after to_mz has been rebuilt
    // with the fit.
    if (config.calibrate) recalibrate(to_mz, signal, frames, db, config.calibration_tolerance, path);
    SpectrumBuilder build(to_im, config.expose_hill_bounds);
    startProgress(0, static_cast<std::int64_t>(frames.size()), "loading Bruker .d frames");
    for (std::size_t i = 0; i < frames.size(); ++i)
    {
      nextProgress();
      const FrameRow& row = frames[i];
      // Each MS1 frame gives one spectrum over all of its scans, with no precursor.
      if (row.msms_type == 0)
      {
        experiment.addSpectrum(build.spectrum(row, signal.ms1(i), 0, row.num_scans, 1));
        signal.release(i);
        continue;
      }
      auto it = windows.find(row.id);
      if (it == windows.end())
      {
        // An MS/MS frame without window information: the whole frame as one spectrum.
        Tims::Window whole;
        // A default Window with scan_end set to the whole frame. Its other fields keep their
        // defaults, and no precursor is attached.
        whole.scan_end = row.num_scans;
        experiment.addSpectrum(build.spectrum(row, signal.ms2(i, whole), 0, row.num_scans, 2));
        signal.release(i);
        continue;
      }
      // Each window of the frame becomes its own MS2 spectrum over its scan range, with a
      // precursor. All of them are taken from the same frame index before that frame is released.
      for (const auto& w : it->second)
      {
        MSSpectrum s = build.spectrum(row, signal.ms2(i, w), w.scan_begin, w.scan_end, 2);
        s.getPrecursors().push_back(build.precursor(w, precursors));
        experiment.addSpectrum(std::move(s));
      }
      signal.release(i);
    }
    endProgress();
    // Ranges are recomputed once, after every spectrum has been added.
    experiment.updateRanges();
  }
} // namespace Zelvor
