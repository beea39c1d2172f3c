#include <zelvor/format/mzml/MzMLRangeReader.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/format/mzml/MzMLArrayTextCut.h>
#include <zelvor/format/mzml/MzMLHandler.h>
#include <zelvor/format/mzml/MzMLOffsetIndex.h>
#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zelvor::Internal
{
  namespace
  {
    constexpr std::string_view LIST_END = "</spectrumList>";
    // Range sizes: enough ranges to balance the threads, few enough to keep each parser busy.
    constexpr std::uint64_t MIN_RANGE_BYTES = std::uint64_t(64) << 10;
    constexpr std::uint64_t MAX_RANGE_BYTES = std::uint64_t(4) << 20;
    constexpr std::uint64_t RANGES_PER_THREAD = 16;
    // Ranges parsed ahead of the one being delivered, per thread (bounds memory).
    constexpr std::size_t AHEAD_PER_THREAD = 2;

    class OpenFile
    {
    public:
      explicit OpenFile(const std::string& filename) : fd_(::open(filename.c_str(), O_RDONLY | O_CLOEXEC)) {}
      ~OpenFile()
      {
        if (fd_ >= 0) ::close(fd_);
      }
      OpenFile(const OpenFile&) = delete;
      OpenFile& operator=(const OpenFile&) = delete;
      int fd() const { return fd_; }

    private:
      int fd_;
    };

    using SizeAnnouncement = std::pair<std::size_t, std::size_t>;
    struct SpectrumWithPeakArrays
    {
      MSSpectrum spectrum;
      SpectrumPeakArrays peaks;
    };
    using RangeEvent = std::variant<MSSpectrum, SpectrumWithPeakArrays, MSChromatogram, SizeAnnouncement>;

    // Keeps what a range hands on, in document order; peaks as arrays for a consumer that takes them so.
    class RangeCollector : public Interfaces::IMSDataConsumer
    {
    public:
      RangeCollector(std::vector<RangeEvent>& events, bool peak_arrays) : events_(events), peak_arrays_(peak_arrays) {}
      bool takesPeakArrays() const override { return peak_arrays_; }
      void consumeSpectrumArrays(MSSpectrum& s, SpectrumPeakArrays&& peaks) override
      {
        events_.emplace_back(SpectrumWithPeakArrays{std::move(s), std::move(peaks)});
      }
      void consumeSpectrum(MSSpectrum& s) override { events_.emplace_back(std::move(s)); }
      void consumeChromatogram(MSChromatogram& c) override { events_.emplace_back(std::move(c)); }
      void setExpectedSize(std::size_t spectra, std::size_t chromatograms) override
      {
        events_.emplace_back(SizeAnnouncement{spectra, chromatograms});
      }
      void setExperimentalSettings(const ExperimentalSettings&) override {}

    private:
      std::vector<RangeEvent>& events_;
      bool peak_arrays_;
    };

    // Keeps what the header announces before the first spectrum.
    class HeaderCollector : public Interfaces::IMSDataConsumer
    {
    public:
      void consumeSpectrum(MSSpectrum&) override {}
      void consumeChromatogram(MSChromatogram&) override {}
      void setExpectedSize(std::size_t spectra, std::size_t chromatograms) override
      {
        if (!sizes) sizes = SizeAnnouncement{spectra, chromatograms};
      }
      void setExperimentalSettings(const ExperimentalSettings& s) override
      {
        if (!settings) settings = s;
      }
      std::optional<ExperimentalSettings> settings;
      std::optional<SizeAnnouncement> sizes;
    };

    bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // The header must end with the spectrum list's start tag (then white space at most).
    bool headerEndsWithListStart(const std::string& header)
    {
      const auto start = header.rfind("<spectrumList");
      if (start == std::string::npos || header.find('<', start + 1) != std::string::npos) return false;
      const auto close = header.find('>', start);
      if (close == std::string::npos || header[close - 1] == '/') return false;
      return std::all_of(header.begin() + static_cast<std::ptrdiff_t>(close) + 1, header.end(), isSpace);
    }

    bool startsSpectrum(std::string_view text)
    {
      return text.size() > 9 && text.substr(0, 9) == "<spectrum" && (isSpace(text[9]) || text[9] == '>');
    }

    struct Range
    {
      std::size_t first = 0; // index of its first spectrum
      std::size_t count = 0; // spectra the index places in it
      std::uint64_t begin = 0;
      std::uint64_t end = 0; // the file's end for the last range
    };

    std::vector<Range> cutIntoRanges(const std::vector<MzMLOffsetIndex::Entry>& spectra, std::uint64_t file_size,
                                     unsigned threads)
    {
      const std::uint64_t span = spectra.back().offset - spectra.front().offset;
      const std::uint64_t target =
        std::clamp<std::uint64_t>(span / (RANGES_PER_THREAD * threads), MIN_RANGE_BYTES, MAX_RANGE_BYTES);
      std::vector<Range> ranges;
      std::size_t i = 0;
      while (i < spectra.size())
      {
        std::size_t j = i + 1;
        while (j < spectra.size() && spectra[j].offset - spectra[i].offset < target) ++j;
        ranges.push_back({i, j - i, spectra[i].offset, j < spectra.size() ? spectra[j].offset : file_size});
        i = j;
      }
      return ranges;
    }

    // A range read and parsed on a worker.
    struct ParsedRange
    {
      bool done = false;
      bool failed = false;
      std::vector<RangeEvent> events;
      std::exception_ptr error; // a failure that is not the range's own (memory, ...), rethrown in order
    };

    // The bytes of a range, read without clearing a buffer first.
    struct RangeBytes
    {
      std::unique_ptr<char[]> data;
      std::size_t size = 0;
      std::size_t capacity = 0;
      std::string_view view() const { return {data.get(), size}; }
    };

    // Buffers of parsed ranges, kept for the next ones: fresh memory for every range would cost
    // a page fault per page read.
    class RangeBufferPool
    {
    public:
      RangeBytes take()
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return {};
        RangeBytes bytes = std::move(free_.back());
        free_.pop_back();
        return bytes;
      }
      void give(RangeBytes&& bytes)
      {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(bytes));
      }

    private:
      std::mutex mutex_;
      std::vector<RangeBytes> free_;
    };

    bool readRangeBytes(int fd, std::uint64_t offset, std::size_t length, RangeBytes& out)
    {
      if (out.capacity < length)
      {
        out.data.reset(new char[length]);
        out.capacity = length;
      }
      out.size = length;
      std::size_t done = 0;
      while (done < length)
      {
        const ssize_t n = ::pread(fd, out.data.get() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
      }
      return true;
    }

    // Parses one range behind the header; false when it does not parse as the index says.
    bool parseRange(const Range& range, bool last, const std::string& header, int fd, const std::string& filename,
                    const PeakFileOptions& options, RangeBytes& bytes, std::vector<RangeEvent>& events,
                    bool peak_arrays)
    {
      if (!readRangeBytes(fd, range.begin, static_cast<std::size_t>(range.end - range.begin), bytes)) return false;
      if (!startsSpectrum(bytes.view())) return false;
      const MzMLArrayTextCut cut = MzMLArrayTextCut::of(header, bytes.view(), last ? std::string_view() : LIST_END);
      RangeCollector collector(events, peak_arrays);
      MzMLHandler handler(filename, options, &collector, nullptr);
      handler.continueRunAfter(range.first);
      if (!last) handler.stopAtEndOfSpectrumList();
      if (cut.cut) handler.useCutArrayTexts(&cut.texts);
      parseXMLBuffer(cut.document, handler, filename);
      // A range that is not closed by its own end tag, or holds other spectra than the index
      // names, was cut at a wrong place.
      if (!handler.cutArrayTextsMatched()) return false;
      return last || (handler.parsingStopped() && handler.spectraSeen() == range.first + range.count);
    }

    // parseRange, false also when the range does not parse: cut at a wrong place, or a fault of the
    // file that the reading in one pass then reports. Other failures (memory, ...) propagate.
    bool parseRangeOrRefuse(const Range& range, bool last, const std::string& header, int fd,
                            const std::string& filename, const PeakFileOptions& options, RangeBytes& bytes,
                            std::vector<RangeEvent>& events, bool peak_arrays)
    {
      try
      {
        return parseRange(range, last, header, fd, filename, options, bytes, events, peak_arrays);
      }
      catch (const Exception::BaseException&)
      {
        return false;
      }
    }

    // Ranges parsed on workers, at most `ahead` past the one being delivered.
    class RangeQueue
    {
    public:
      RangeQueue(std::size_t count, std::size_t ahead) : slots_(count), ahead_(ahead) {}

      // Workers: false when the range is no longer needed.
      bool waitForTurn(std::size_t i)
      {
        std::unique_lock<std::mutex> lock(mutex_);
        turn_.wait(lock, [&] { return stopped_ || i < delivered_ + ahead_; });
        return !stopped_;
      }
      void put(std::size_t i, bool failed, std::vector<RangeEvent>&& events, std::exception_ptr error)
      {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          slots_[i].failed = failed;
          slots_[i].events = std::move(events);
          slots_[i].error = std::move(error);
          slots_[i].done = true;
        }
        ready_.notify_all();
      }
      // Deliverer: the range once parsed.
      ParsedRange take(std::size_t i)
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return slots_[i].done; });
        return std::move(slots_[i]);
      }
      void delivered(std::size_t i)
      {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          delivered_ = i + 1;
        }
        turn_.notify_all();
      }
      void stop()
      {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          stopped_ = true;
        }
        turn_.notify_all();
      }

    private:
      std::mutex mutex_;
      std::condition_variable turn_, ready_;
      std::vector<ParsedRange> slots_;
      std::size_t ahead_;
      std::size_t delivered_ = 0;
      bool stopped_ = false;
    };
  } // namespace

  namespace
  {
    thread_local bool one_pass_forced = false;
  }

  OnePassReading::OnePassReading() : before_(one_pass_forced) { one_pass_forced = true; }
  OnePassReading::~OnePassReading() { one_pass_forced = before_; }
  bool onePassReadingForced() { return one_pass_forced; }

  RangeReadOutcome readSpectrumRangesInParallel(const std::string& filename, const PeakFileOptions& options,
                                                Interfaces::IMSDataConsumer& consumer,
                                                ExperimentalSettings* settings_out, unsigned threads)
  {
    RangeReadOutcome outcome;
    if (onePassReadingForced()) return outcome;
    threads = std::max(threads, 1u);
    OpenFile file(filename);
    if (file.fd() < 0) return outcome;
    struct stat st{};
    if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return outcome;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::string magic = MzMLIndexText::readRange(file.fd(), 0, 2, filename);
    if (magic == "\x1f\x8b") return outcome; // gzip: no offsets into the text

    const auto index = MzMLOffsetIndex::read(file.fd(), size, filename);
    if (!index || index->spectra.size() < 2) return outcome;
    const auto& spectra = index->spectra;
    for (std::size_t i = 1; i < spectra.size(); ++i)
    {
      if (spectra[i].offset <= spectra[i - 1].offset) return outcome;
    }
    if (spectra.back().offset >= size) return outcome;
    for (const auto& c : index->chromatograms)
    {
      if (c.offset <= spectra.back().offset) return outcome;
    }
    // The last range holds everything after the last spectrum (chromatograms too) and is parsed
    // on one thread; where that is a large part of the file, one pass decoding on all cores is faster.
    if (size - spectra.back().offset > size / threads) return outcome;

    // The header, parsed once here and again before every range.
    const std::string header = MzMLIndexText::readRange(file.fd(), 0, static_cast<std::size_t>(spectra.front().offset), filename);
    if (!headerEndsWithListStart(header)) return outcome;
    HeaderCollector announced;
    try
    {
      MzMLHandler handler(filename, options, &announced, settings_out);
      handler.stopAtEndOfSpectrumList();
      parseXMLBuffer(header + std::string(LIST_END), handler, filename);
      if (!handler.parsingStopped() || !announced.settings || !announced.sizes) return outcome;
    }
    catch (const Exception::BaseException&)
    {
      return outcome; // the reading in one pass reports it
    }
    outcome.used = true;
    consumer.setExperimentalSettings(*announced.settings);
    consumer.setExpectedSize(announced.sizes->first, announced.sizes->second);

    const std::vector<Range> ranges = cutIntoRanges(spectra, size, threads);
    const bool peak_arrays = consumer.takesPeakArrays();
    auto deliver = [&](std::vector<RangeEvent>& events) {
      for (auto& event : events)
      {
        if (auto* s = std::get_if<MSSpectrum>(&event))
        {
          consumer.consumeSpectrum(*s);
          ++outcome.spectra_sent;
        }
        else if (auto* p = std::get_if<SpectrumWithPeakArrays>(&event))
        {
          consumer.consumeSpectrumArrays(p->spectrum, std::move(p->peaks));
          ++outcome.spectra_sent;
        }
        else if (auto* c = std::get_if<MSChromatogram>(&event)) consumer.consumeChromatogram(*c);
        else
        {
          const auto& [spectra_count, chromatogram_count] = std::get<SizeAnnouncement>(event);
          consumer.setExpectedSize(spectra_count, chromatogram_count);
        }
      }
    };
    if (threads == 1)
    {
      // One range after the other on this thread, each delivered before the next is parsed.
      RangeBytes bytes;
      for (std::size_t i = 0; i < ranges.size(); ++i)
      {
        std::vector<RangeEvent> events;
        if (!parseRangeOrRefuse(ranges[i], i + 1 == ranges.size(), header, file.fd(), filename, options, bytes,
                                events, peak_arrays))
        {
          return outcome;
        }
        deliver(events);
      }
      outcome.complete = true;
      return outcome;
    }

    RangeQueue queue(ranges.size(), AHEAD_PER_THREAD * threads);
    RangeBufferPool buffers;
    std::thread parsers([&] {
      ParallelForOptions parallel;
      parallel.threads = threads;
      parallel.workers = ParallelWorkers::PlainThreads; // ranges are handed out in order
      parallelFor(ranges.size(), [&](std::size_t i) {
        if (!queue.waitForTurn(i)) return;
        std::vector<RangeEvent> events;
        bool parsed = false;
        std::exception_ptr error;
        try
        {
          RangeBytes bytes = buffers.take();
          parsed = parseRangeOrRefuse(ranges[i], i + 1 == ranges.size(), header, file.fd(), filename, options, bytes,
                                      events, peak_arrays);
          buffers.give(std::move(bytes));
        }
        catch (...)
        {
          error = std::current_exception(); // carried to the delivering thread
        }
        queue.put(i, !parsed, std::move(events), std::move(error));
      }, parallel);
    });
    struct JoinParsers
    {
      RangeQueue& queue;
      std::thread& parsers;
      ~JoinParsers()
      {
        queue.stop();
        parsers.join();
      }
    } join{queue, parsers};

    for (std::size_t i = 0; i < ranges.size(); ++i)
    {
      ParsedRange range = queue.take(i);
      if (range.error) std::rethrow_exception(range.error);
      if (range.failed) return outcome;
      deliver(range.events);
      queue.delivered(i);
    }
    outcome.complete = true;
    return outcome;
  }
} // namespace Zelvor::Internal
