// Random access to the spectra and chromatograms of an mzML file on disc: the index at the end
// of indexed files gives each element's byte offset (files without a usable index are scanned
// once for the element starts). Each access reads and parses only that element, so memory
// stays that of one element whatever the file size. Access is safe from several threads.
#pragma once

#include <zelvor/format/PeakFileOptions.h>
#include <zelvor/format/mzml/MzMLOffsetIndex.h>
#include <zelvor/kernel/ExperimentalSettings.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Zelvor
{
  class MSSpectrum;
  class MSChromatogram;
  namespace Interfaces
  {
    class IMSDataConsumer;
  }

  class IndexedMzMLFile
  {
  public:
    // Opens the file and reads (or builds) the index. Throws FileNotFound, FileNotReadable,
    // IllegalArgument for gzip-compressed files (no random access), ParseError.
    explicit IndexedMzMLFile(const std::string& filename, const PeakFileOptions& options = PeakFileOptions());
    ~IndexedMzMLFile();
    IndexedMzMLFile(const IndexedMzMLFile&) = delete;
    IndexedMzMLFile& operator=(const IndexedMzMLFile&) = delete;

    std::size_t getNrSpectra() const { return spectra_.size(); }
    std::size_t getNrChromatograms() const { return chromatograms_.size(); }
    const std::string& getSpectrumNativeID(std::size_t index) const { return spectra_.at(index).id; }
    const std::string& getChromatogramNativeID(std::size_t index) const { return chromatograms_.at(index).id; }
    // Whether the file's own index was used (false: it was missing or wrong and was rebuilt).
    bool usedFileIndex() const { return used_file_index_; }
    const ExperimentalSettings& getExperimentalSettings() const { return settings_; }

    // Throws OutOfRange for an index past the end, ParseError for a broken element.
    MSSpectrum getSpectrum(std::size_t index) const;
    MSChromatogram getChromatogram(std::size_t index) const;

  private:
    using Entry = MzMLOffsetIndex::Entry;
    std::string readRange_(std::uint64_t offset, std::size_t length) const;
    std::string readElement_(std::uint64_t offset, const char* closing) const;
    bool readFileIndex_();
    // Parses one element behind the header (its <binary> texts cut out of the parser's way).
    void parseElement_(const std::string& element, const std::string& list, const PeakFileOptions& options,
                       Interfaces::IMSDataConsumer& keep) const;
    void scanForElements_();

    std::string filename_;
    PeakFileOptions options_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<Entry> spectra_;
    std::vector<Entry> chromatograms_;
    std::string prefix_; // the file up to and including the <run> start tag
    bool indexed_root_ = false;
    bool used_file_index_ = false;
    ExperimentalSettings settings_;
  };
} // namespace Zelvor
