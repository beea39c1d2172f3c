// sqMass: an SQLite store of chromatograms and spectra with compressed arrays.
//
// Schema (our own; all tables are created by the writer):
//   RUN(ID INTEGER PRIMARY KEY, FILENAME TEXT, NATIVE_ID TEXT)
//   SPECTRUM(ID INTEGER PRIMARY KEY, RUN_ID INTEGER, NATIVE_ID TEXT, MSLEVEL INTEGER,
//            RETENTION_TIME REAL, SCAN_POLARITY INTEGER, DRIFT_TIME REAL, DRIFT_TIME_UNIT INTEGER)
//   CHROMATOGRAM(ID INTEGER PRIMARY KEY, RUN_ID INTEGER, NATIVE_ID TEXT, TYPE INTEGER)
//   PRECURSOR(CHROMATOGRAM_ID INTEGER, SPECTRUM_ID INTEGER, ISOLATION_TARGET REAL,
//             ISOLATION_LOWER REAL, ISOLATION_UPPER REAL, MZ REAL, CHARGE INTEGER,
//             ACTIVATION_ENERGY REAL, DRIFT_TIME REAL, SPECTRUM_REF TEXT)
//   PRODUCT(CHROMATOGRAM_ID INTEGER, SPECTRUM_ID INTEGER, ISOLATION_TARGET REAL,
//           ISOLATION_LOWER REAL, ISOLATION_UPPER REAL)
//   DATA(SPECTRUM_ID INTEGER, CHROMATOGRAM_ID INTEGER, COMPRESSION INTEGER,
//        DATA_TYPE INTEGER, DATA BLOB)
// A row of PRECURSOR, PRODUCT or DATA belongs to a spectrum or a chromatogram (the other id is
// NULL). DATA_TYPE: 0 m/z, 1 intensity, 2 retention time, 3 ion mobility (1/K0 unless the
// spectrum's DRIFT_TIME_UNIT says otherwise). COMPRESSION: 0 none (64-bit doubles), 1 zlib,
// 2 numpress linear + zlib, 3 numpress slof + zlib, 4 numpress pic + zlib. Numbers are
// little-endian.
#pragma once

#include <zelvor/format/PeakFileOptions.h>

#include <cstdint>
#include <string>

namespace Zelvor
{
  class MSExperiment;
  namespace Interfaces
  {
    class IMSDataConsumer;
  }

  class SqMassFile
  {
  public:
    // Compression of the stored arrays.
    struct Config
    {
      bool use_lossy_numpress = false; // numpress linear (m/z, time) and slof (intensity)
      double linear_fp_mass_acc = -1;  // > 0: fixed point chosen for this m/z accuracy
      bool write_full_meta = true;     // kept for callers; all metadata above is always written
    };

    void setConfig(const Config& config) { config_ = config; }
    const Config& getConfig() const { return config_; }
    PeakFileOptions& getOptions() { return options_; }
    const PeakFileOptions& getOptions() const { return options_; }

    // Throws FileNotFound, FileNotReadable, ParseError (not an sqMass file, corrupt arrays).
    void load(const std::string& filename, MSExperiment& experiment) const;
    // Streams spectra, then chromatograms, in id order.
    void transform(const std::string& filename, Interfaces::IMSDataConsumer* consumer) const;
    // Writes through a temporary file in the destination folder.
    void store(const std::string& filename, const MSExperiment& experiment, std::uint64_t run_id = 0) const;

  private:
    Config config_;
    PeakFileOptions options_;
  };
} // namespace Zelvor
