// mzML 1.1 reader and writer (plain and indexed; 32/64-bit, zlib and MS-Numpress arrays;
// gzip-compressed input). Reading streams: every spectrum and chromatogram is handed to a
// consumer as soon as it is complete; load() is a consumer that keeps them.
#pragma once

#include <zelvor/base/ProgressLogger.h>
#include <zelvor/format/PeakFileOptions.h>

#include <map>
#include <string>

namespace Zelvor
{
  class MSExperiment;
  namespace Interfaces
  {
    class IMSDataConsumer;
  }

  // Reports progress (elements read) through its ProgressLogger base.
  class MzMLFile : public ProgressLogger
  {
  public:
    struct SpectrumTypeCounts
    {
      std::size_t centroid = 0;
      std::size_t profile = 0;
      std::size_t unknown = 0;
    };

    MzMLFile() = default;

    PeakFileOptions& getOptions() { return options_; }
    const PeakFileOptions& getOptions() const { return options_; }
    void setOptions(const PeakFileOptions& options) { options_ = options; }
    using ProgressLogger::setLogType;
    void setLogType(int log_type) const { ProgressLogger::setLogType(static_cast<LogType>(log_type)); }

    // Throws FileNotFound, FileNotReadable, ParseError (malformed XML or arrays).
    void load(const std::string& filename, MSExperiment& experiment) const;
    // Writes an indexed (by default) mzML file through a temporary name.
    void store(const std::string& filename, const MSExperiment& experiment) const;

    // Streams the file into the consumer in file order. Exceptions of the consumer end the
    // pass and propagate. The two flags are accepted for compatibility; reading is one pass.
    void transform(const std::string& filename, Interfaces::IMSDataConsumer* consumer, bool skip_full_count = false,
                   bool skip_first_pass = false) const;
    // Same, also keeping the run settings in `experiment` (spectra are not stored).
    void transform(const std::string& filename, Interfaces::IMSDataConsumer* consumer, MSExperiment& experiment,
                   bool skip_full_count = false, bool skip_first_pass = false) const;

    // Centroid/profile counts per MS level over at most `first_n_spectra` spectra of each
    // level (0 = all), honouring the MS levels of the options; peaks are not decoded.
    std::map<unsigned, SpectrumTypeCounts> getCentroidInfo(const std::string& filename,
                                                           std::size_t first_n_spectra = 0) const;

    // True when the file's root element is mzML or indexedmzML (gzip-compressed files too).
    static bool isMzML(const std::string& filename);

  private:
    PeakFileOptions options_;
  };
} // namespace Zelvor
