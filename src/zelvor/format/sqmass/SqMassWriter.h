// Writes sqMass files (schema in SqMassFile.h) element by element, to a temporary file that
// finish() renames to the final name. Internal to the sqMass writers.
#pragma once

#include <zelvor/format/sqmass/SqMassFile.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  // Declares the writer that puts the spectra and chromatograms of one run, given by run_id, into
  // an SQLite database. It keeps prepared statements in a cache and groups inserts into
  // transactions of transaction_size elements. The constructor fixes the output name, run id and
  // format settings. writeSpectrum and writeChromatogram add elements one at a time, and finish
  // ends the output. Spectra and chromatograms take their ids from two separate counters.
  class MSSpectrum;
  class MSChromatogram;
  class AtomicOutput;
  class SqliteDatabase;
  class SqliteStatement;

  class SqMassWriter
  {
  public:
    SqMassWriter(const std::string& filename, std::uint64_t run_id, const SqMassFile::Config& config, int transaction_size);
    ~SqMassWriter();

    void setRunName(const std::string& name) { run_name_ = name; }
    void writeSpectrum(const MSSpectrum& spectrum);
    void writeChromatogram(const MSChromatogram& chromatogram);
    void finish();

  private:
    SqliteStatement& statement_(const char* sql);
    void begin_();
    void commitIfFull_();
    void writeArray_(bool spectrum, std::int64_t id, int data_type, const std::vector<double>& values, int scheme);

    std::string filename_;
    std::unique_ptr<AtomicOutput> output_;
    std::uint64_t run_id_;
    std::string run_name_;
    SqMassFile::Config config_;
    int transaction_size_;
    std::unique_ptr<SqliteDatabase> db_;
    // The map orders its keys by pointer value, not by the SQL text. A lookup only finds a cached
    // statement when it is passed the same character pointer that created it.
    std::map<const char*, std::unique_ptr<SqliteStatement>> statements_;
    int in_transaction_ = 0;
    std::int64_t next_spectrum_id_ = 0;
    std::int64_t next_chromatogram_id_ = 0;
    bool finished_ = false;
    bool run_written_ = false;
    std::vector<double> values_;
    std::string raw_, scratch_;
  };
} // namespace Zelvor
