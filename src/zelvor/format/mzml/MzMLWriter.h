// Streaming mzML writer: header, spectra, chromatograms and the index with byte offsets and
// the SHA-1 file checksum, written to a temporary file in the destination folder and renamed
// to the final name by finish(). Memory use is one element at a time.
#pragma once

#include <zelvor/format/PeakFileOptions.h>
#include <zelvor/kernel/ExperimentalSettings.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class MSSpectrum;
  class MSChromatogram;
  class DataProcessing;
  class SHA1;
  class AtomicOutput;

  class MzMLWriter
  {
  public:
    // Opens the temporary file. Throws UnableToCreateFile naming `path`.
    MzMLWriter(const std::string& path, const PeakFileOptions& options);
    // Without finish() the temporary file is removed.
    ~MzMLWriter();
    MzMLWriter(const MzMLWriter&) = delete;
    MzMLWriter& operator=(const MzMLWriter&) = delete;

    // Must come before the first element; later calls are ignored.
    void setExperimentalSettings(const ExperimentalSettings& settings);
    // Announced counts (written into the list headers; corrected at the end when wrong).
    void setExpectedSize(std::size_t spectra, std::size_t chromatograms);
    // Processing records listed in the header and referenced by every spectrum and chromatogram.
    void addDataProcessing(std::shared_ptr<const DataProcessing> record);

    void writeSpectrum(const MSSpectrum& spectrum);
    void writeChromatogram(const MSChromatogram& chromatogram);

    // Encoding and appending separately, for encoding on several threads: encode* are const
    // and safe to call concurrently (each thread with its own Scratch); append() takes the
    // encoded elements in file order (spectra with index 0, 1, ..., then chromatograms).
    struct Scratch
    {
      std::string raw, scratch, b64;
      std::vector<double> values;
    };
    struct Encoded
    {
      std::string xml;
      std::string id;
      bool chromatogram = false;
    };
    Encoded encodeSpectrum(const MSSpectrum& spectrum, std::size_t index, Scratch& scratch) const;
    Encoded encodeChromatogram(const MSChromatogram& chromatogram, std::size_t index, Scratch& scratch) const;
    void append(Encoded&& encoded);

    // Closes the lists, writes the index and checksum, renames to the final name.
    void finish();
    bool finished() const { return finished_; }
    const std::string& path() const { return path_; }
    std::size_t spectraWritten() const { return spectra_written_; }
    std::size_t chromatogramsWritten() const { return chromatograms_written_; }

  private:
    enum class State
    {
      START,
      HEADER,
      SPECTRA,
      CHROMATOGRAMS,
      DONE
    };
    struct Patch
    {
      std::uint64_t offset; // of the count digits
      std::size_t length;
      std::string text;
    };

    void writeHeader_();
    void startSpectrumList_();
    void endSpectrumList_();
    void startChromatogramList_();
    class FileSink;
    void flush_();
    // Flushes and waits until the sink has written everything.
    void sync_();
    std::uint64_t offset_() const { return flushed_ + buffer_.size(); }
    void encodeArray_(Scratch& x, std::string& out, const double* values, std::size_t n, const char* accession,
                      const char* name, const std::string& unit_accession, const std::string& unit_name,
                      BinaryArrayCodec::Width width, const NumpressConfig& numpress,
                      const std::string& non_standard_name = std::string()) const;
    // The binary data array list of a spectrum: m/z, intensity, then its float and integer arrays.
    void encodeSpectrumArrays_(Scratch& x, std::string& out, const MSSpectrum& spectrum) const;
    void applyPatches_();

    std::string path_;
    std::unique_ptr<AtomicOutput> output_;
    PeakFileOptions options_;
    std::FILE* file_ = nullptr;
    std::string buffer_;
    std::uint64_t flushed_ = 0;
    std::unique_ptr<SHA1> sha_;
    std::unique_ptr<FileSink> sink_;
    State state_ = State::START;
    bool finished_ = false;
    ExperimentalSettings settings_;
    std::vector<std::shared_ptr<const DataProcessing>> processing_;
    std::size_t expected_spectra_ = 0;
    std::size_t expected_chromatograms_ = 0;
    std::size_t spectra_written_ = 0;
    std::size_t chromatograms_written_ = 0;
    std::vector<std::pair<std::string, std::uint64_t>> spectrum_offsets_;
    std::vector<std::pair<std::string, std::uint64_t>> chromatogram_offsets_;
    std::vector<Patch> patches_;
    std::size_t spectrum_count_patch_ = SIZE_MAX;
    std::size_t index_root_patch_ = SIZE_MAX;
    std::size_t chromatogram_count_patch_ = SIZE_MAX;
    Scratch scratch_;
  };
} // namespace Zelvor
