/*
 * Gives random access to the spectra and chromatograms of an uncompressed mzML file on disc
 * without reading it whole. The constructor opens a descriptor held for the object's lifetime. It
 * builds a list of byte offsets, either from the file's own offset index (kept only when every
 * offset lands on the element it names) or by scanning the file for start tags. It also parses the
 * header up to the run start tag into settings_. getSpectrum and getChromatogram read one element
 * from its offset up to its closing tag and parse it inside a small document made of that header
 * and closing tags, with Keep catching the single result.
 */
#include <zelvor/format/mzml/IndexedMzMLFile.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/mzml/MzMLArrayTextCut.h>
#include <zelvor/format/mzml/MzMLHandler.h>
#include <zelvor/format/mzml/MzMLOffsetIndex.h>
#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Zelvor
{
  namespace
  {
    // Consumer that moves the one parsed spectrum or chromatogram into whichever target pointer is
    // set; all other calls are ignored.
    struct Keep : Interfaces::IMSDataConsumer
    {
      MSSpectrum* spectrum = nullptr;
      MSChromatogram* chromatogram = nullptr;
      // Set by either consume call, even when no target pointer is set.
      bool got = false;
      void consumeSpectrum(MSSpectrum& s) override
      {
        if (spectrum) *spectrum = std::move(s);
        got = true;
      }
      void consumeChromatogram(MSChromatogram& c) override
      {
        if (chromatogram) *chromatogram = std::move(c);
        got = true;
      }
      void setExpectedSize(std::size_t, std::size_t) override {}
      void setExperimentalSettings(const ExperimentalSettings&) override {}
    };
  } // namespace

  // Throws FileNotFound, FileNotReadable, IllegalArgument for gzip input, or ParseError; in every
  // case after opening, the descriptor is closed before the exception leaves.
  IndexedMzMLFile::IndexedMzMLFile(const std::string& filename, const PeakFileOptions& options)
    : filename_(filename), options_(options)
  {
    if (!std::filesystem::is_regular_file(filename))
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    fd_ = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    struct stat st{};
    ::fstat(fd_, &st);
    // The file size bounds every later read and scan.
    size_ = static_cast<std::uint64_t>(st.st_size);
    const std::string magic = readRange_(0, 2);
    // The first two bytes are checked against the gzip signature because offsets into compressed
    // data cannot be used.
    if (magic.size() == 2 && static_cast<unsigned char>(magic[0]) == 0x1f && static_cast<unsigned char>(magic[1]) == 0x8b)
    {
      ::close(fd_);
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "gzip-compressed mzML cannot be read on disc; decompress it first (" + filename + ")");
    }
    // A throwing constructor runs no destructor, so the catch below must close the descriptor
    // itself.
    try
    {
      // The tag scan runs only when the index is missing, empty or fails its offset check.
      used_file_index_ = readFileIndex_();
      if (!used_file_index_) scanForElements_();
      // The header: everything before the first element, cut after the <run> start tag.
      std::uint64_t first = size_;
      if (!spectra_.empty()) first = std::min(first, spectra_.front().offset);
      if (!chromatograms_.empty()) first = std::min(first, chromatograms_.front().offset);
      // The header is read only up to the earliest element offset, or the whole file when there
      // are none.
      const std::string head = readRange_(0, static_cast<std::size_t>(std::min<std::uint64_t>(first, size_)));
      const auto run = head.find("<run");
      const auto run_end = run == std::string::npos ? std::string::npos : head.find('>', run);
      if (run_end == std::string::npos)
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename, "no <run> element");
      }
      // The prefix ends just after the run start tag's '>', so elements can be placed straight
      // after it.
      prefix_ = head.substr(0, run_end + 1);
      indexed_root_ = prefix_.find("<indexedmzML") != std::string::npos;
      Internal::MzMLHandler handler(filename, options_, nullptr, &settings_);
      // Closing tags are appended so the handler sees a well-formed document and fills settings_
      // from the header alone.
      Internal::parseXMLBuffer(prefix_ + "</run></mzML>" + (indexed_root_ ? "</indexedmzML>" : ""), handler, filename);
    }
    catch (...)
    {
      ::close(fd_);
      throw;
    }
  }

  IndexedMzMLFile::~IndexedMzMLFile()
  {
    // The descriptor is closed only if open.
    if (fd_ >= 0) ::close(fd_);
  }

  std::string IndexedMzMLFile::readRange_(std::uint64_t offset, std::size_t length) const
  {
    return MzMLIndexText::readRange(fd_, offset, length, filename_);
  }

  // Reads from offset until the first closing string and returns the element text ending with it;
  // the first chunk is 64 KiB and each later one doubles, so a 300 KiB element takes three reads.
  std::string IndexedMzMLFile::readElement_(std::uint64_t offset, const char* closing) const
  {
    std::string out;
    std::size_t chunk = 1 << 16;
    std::size_t searched = 0;
    const std::size_t closing_length = std::strlen(closing);
    while (offset + out.size() < size_)
    {
      out += readRange_(offset + out.size(), chunk);
      // Searching resumes near the end of the previous text, not from the start.
      const auto end = out.find(closing, searched);
      if (end != std::string::npos)
      {
        out.resize(end + closing_length);
        return out;
      }
      // Backs up by the closing length, so a closing tag split between two reads is still found.
      searched = out.size() > closing_length ? out.size() - closing_length : 0;
      chunk *= 2;
    }
    // Reached when the end of the file comes before the closing string.
    throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename_,
                                "element at offset " + std::to_string(offset) + " is not closed");
  }

  // Fills both offset lists from the file index and keeps them only if every offset passes the
  // check below; any failure empties both.
  bool IndexedMzMLFile::readFileIndex_()
  {
    auto index = MzMLOffsetIndex::read(fd_, size_, filename_);
    if (!index) return false;
    spectra_ = std::move(index->spectra);
    chromatograms_ = std::move(index->chromatograms);
    // Trust the index only when its offsets point at the elements it names.
    for (const auto* l : {&spectra_, &chromatograms_})
    {
      const char* element = l == &spectra_ ? "<spectrum" : "<chromatogram";
      for (const auto& e : *l)
      {
        // An offset past the end of the file or not starting with the element's start tag discards
        // the whole index.
        if (e.offset >= size_ || readRange_(e.offset, std::strlen(element)) != element)
        {
          spectra_.clear();
          chromatograms_.clear();
          return false;
        }
      }
    }
    // An index that lists no elements also returns false, so the constructor scans instead.
    return !spectra_.empty() || !chromatograms_.empty();
  }

  // Finds element starts by reading the file in 4 MiB chunks, recording each element's id and
  // absolute offset in file order.
  void IndexedMzMLFile::scanForElements_()
  {
    spectra_.clear();
    chromatograms_.clear();
    constexpr std::size_t kChunk = 1 << 22;
    // The trailing space keeps list tags out: "<spectrumList" does not match "<spectrum ".
    const std::string spectrum_tag = "<spectrum ", chromatogram_tag = "<chromatogram ";
    std::uint64_t base = 0;
    std::string window;
    while (base < size_)
    {
      // Overlap by a tag header so that starts across chunk borders are found.
      window = readRange_(base, kChunk + 512);
      // Only tags starting inside the chunk are taken, so the 512-byte overlap never records a tag
      // twice.
      const std::size_t limit = std::min<std::size_t>(kChunk, window.size());
      for (std::size_t pos = window.find('<'); pos != std::string::npos && pos < limit; pos = window.find('<', pos + 1))
      {
        const bool spectrum = window.compare(pos, spectrum_tag.size(), spectrum_tag) == 0;
        const bool chromatogram = !spectrum && window.compare(pos, chromatogram_tag.size(), chromatogram_tag) == 0;
        if (!spectrum && !chromatogram) continue;
        const auto end = window.find('>', pos);
        const std::string_view tag_text(window.data() + pos, (end == std::string::npos ? window.size() : end) - pos);
        // The id is read from the start tag up to its '>', or up to the window's end when the '>'
        // lies beyond it.
        Entry e{MzMLIndexText::attribute(tag_text, "id"), base + pos};
        (spectrum ? spectra_ : chromatograms_).push_back(std::move(e));
      }
      base += kChunk;
    }
  }

  // Throws OutOfRange for an index past the list; the index counts spectra in offset order, not
  // their ids.
  MSSpectrum IndexedMzMLFile::getSpectrum(std::size_t index) const
  {
    if (index >= spectra_.size())
    {
      throw Exception::OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "spectrum " + std::to_string(index));
    }
    MSSpectrum s;
    Keep keep;
    keep.spectrum = &s;
    PeakFileOptions options = options_;
    options.clearMSLevels(); // an element asked for by position is always returned
    parseElement_(readElement_(spectra_[index].offset, "</spectrum>"), "spectrumList", options, keep);
    return s;
  }

  MSChromatogram IndexedMzMLFile::getChromatogram(std::size_t index) const
  {
    if (index >= chromatograms_.size())
    {
      throw Exception::OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "chromatogram " + std::to_string(index));
    }
    MSChromatogram c;
    Keep keep;
    keep.chromatogram = &c;
    // Unlike getSpectrum, the stored options are used unchanged.
    parseElement_(readElement_(chromatograms_[index].offset, "</chromatogram>"), "chromatogramList", options_, keep);
    return c;
  }

  // Parses one element by wrapping it in the header prefix, a list start tag with count 1, and the
  // matching closing tags, so the handler sees a complete document.
  void IndexedMzMLFile::parseElement_(const std::string& element, const std::string& list, const PeakFileOptions& options,
                                      Interfaces::IMSDataConsumer& keep) const
  {
    const std::string list_start = prefix_ + "<" + list + " count=\"1\" defaultDataProcessingRef=\"dp\">";
    const std::string closing = "</" + list + "></run></mzML>" + (indexed_root_ ? "</indexedmzML>" : "");
    const auto cut = Internal::MzMLArrayTextCut::of(list_start, element, closing);
    Internal::MzMLHandler handler(filename_, options, &keep, nullptr);
    // The cut texts are handed to the handler only when a cut was made; otherwise cut.document is
    // parsed as it is.
    if (cut.cut) handler.useCutArrayTexts(&cut.texts);
    Internal::parseXMLBuffer(cut.document, handler, filename_);
    // A match means the first parse is complete and the element was delivered to keep.
    if (handler.cutArrayTextsMatched()) return;
    // The texts went to other elements than they came from: read the element as it is.
    Internal::MzMLHandler whole(filename_, options, &keep, nullptr);
    Internal::parseXMLBuffer(list_start + element + closing, whole, filename_);
  }
} // namespace Zelvor
