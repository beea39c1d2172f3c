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
    void writeBinaryArray_(const double* values, std::size_t n, const char* accession, const char* name,
                           const std::string& unit_accession, const std::string& unit_name,
                           BinaryArrayCodec::Width width, const NumpressConfig& numpress,
                           const std::string& non_standard_name = std::string());
    void applyPatches_(std::string& digest);

    std::string path_;
    std::string temp_path_;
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
    std::size_t chromatogram_count_patch_ = SIZE_MAX;
    // scratch for encoding
    std::string raw_, scratch_, b64_;
    std::vector<double> values_;
  };
} // namespace Zelvor
