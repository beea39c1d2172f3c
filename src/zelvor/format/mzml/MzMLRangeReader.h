// Reads the spectra of an indexed mzML file on several threads (range by range on one). The
// spectrum offsets of the file's index cut the spectrum list into ranges; each range is parsed
// on a worker by a parser of its own, behind a copy of the run's header, and the elements go to
// the consumer in file order with the values a reading in one pass gives. Anything unexpected (no index, offsets that do not
// start spectra, a range that fails to parse) ends the parallel reading: the caller then reads
// the rest of the file in one pass, which reports the first fault as such a pass would.
#pragma once

#include <cstddef>
#include <string>

namespace Zelvor
{
  class ExperimentalSettings;
  class PeakFileOptions;
  namespace Interfaces
  {
    class IMSDataConsumer;
  }

  namespace Internal
  {
    struct RangeReadOutcome
    {
      bool used = false;              // false: the consumer got nothing; read the whole file in one pass
      bool complete = false;          // every element was delivered
      std::size_t spectra_sent = 0;   // when used but not complete: spectra the consumer already got
                                      // (with the run settings and the spectrum list's size before them)
    };

    // While one lives, readings on its thread skip the ranges and take the one pass (the
    // reference the ranges are compared with).
    class OnePassReading
    {
    public:
      OnePassReading();
      ~OnePassReading();
      OnePassReading(const OnePassReading&) = delete;
      OnePassReading& operator=(const OnePassReading&) = delete;

    private:
      bool before_;
    };
    bool onePassReadingForced();

    // `threads` parsers at most (one: the ranges one after the other on the calling thread);
    // exceptions of the consumer end the reading and propagate.
    RangeReadOutcome readSpectrumRangesInParallel(const std::string& filename, const PeakFileOptions& options,
                                                  Interfaces::IMSDataConsumer& consumer,
                                                  ExperimentalSettings* settings_out, unsigned threads);
  } // namespace Internal
} // namespace Zelvor
