/*
 * Writes an mzML file, optionally indexed, by appending each spectrum's and chromatogram's XML to
 * a buffer that FileSink writes to a temporary file and hashes with SHA-1. The header is written
 * lazily at the first element or at finish(), from the settings and processing records given
 * before that. The state moves START, HEADER, SPECTRA, CHROMATOGRAMS, DONE, so all spectra must
 * come before any chromatogram. Counts announced in list openings, and the indexedmzML root, are
 * recorded as patches. finish() rewrites the file when a patched text has to change, then appends
 * the index and checksum and commits the output.
 */
#include <zelvor/format/mzml/MzMLWriter.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/Base64.h>
#include <zelvor/format/mzml/MzMLTerms.h>
#include <zelvor/format/obo/ControlledVocabulary.h>
#include <zelvor/base/SHA1.h>
#include <zelvor/format/xml/XMLEscape.h>
#include <zelvor/kernel/DataProcessing.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstring>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace Zelvor
{
  namespace fs = std::filesystem;

  namespace
  {
    // 1 << 22 bytes, 4 MiB: once the buffer reaches this size, append() hands it to the sink.
    constexpr std::size_t kFlushSize = 1 << 22;
    // encodeSpectrum and encodeChromatogram start each element with these six blanks, so an index
    // offset of offset_() + kIndent points at the element's '<'.
    constexpr std::size_t kIndent = 6; // the element starts after six blanks

    // Shortest text that reads back exactly (doubles) or the decimal integer.
    template <typename Number>
    void appendNumber(std::string& out, Number v)
    {
      // 32 bytes hold the longest shortest-round-trip double or any 64-bit integer, so to_chars
      // cannot run out of room here.
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof(buf), v);
      out.append(buf, r.ptr);
    }

    void appendAttr(std::string& out, const char* name, std::string_view value)
    {
      out += ' ';
      out += name;
      out += "=\"";
      XMLEscape::appendAttribute(out, value);
      out += '"';
    }

    // The cvRef is the accession's first two characters, so "MS:1000511" gives "MS" and
    // "UO:0000010" gives "UO". The value attribute is always written, empty when no value is
    // given. unitName is added only together with a unit accession.
    void cvParam(std::string& out, int indent, const char* accession, const char* name, std::string_view value = {},
                 std::string_view unit_accession = {}, std::string_view unit_name = {})
    {
      out.append(static_cast<std::size_t>(indent), ' ');
      out += "<cvParam cvRef=\"";
      out.append(std::string_view(accession).substr(0, 2));
      out += "\" accession=\"";
      out += accession;
      out += "\"";
      appendAttr(out, "name", name);
      appendAttr(out, "value", value);
      if (!unit_accession.empty())
      {
        out += " unitCvRef=\"";
        out.append(unit_accession.substr(0, 2));
        out += "\" unitAccession=\"";
        out.append(unit_accession);
        out += "\"";
        if (!unit_name.empty()) appendAttr(out, "unitName", unit_name);
      }
      out += "/>\n";
    }

    void cvParamNumber(std::string& out, int indent, const char* accession, const char* name, double value,
                       std::string_view unit_accession = {}, std::string_view unit_name = {})
    {
      std::string v;
      appendNumber(v, value);
      cvParam(out, indent, accession, name, v, unit_accession, unit_name);
    }

    void cvTerm(std::string& out, int indent, const CVTermEntry& t)
    {
      cvParam(out, indent, t.accession.c_str(), t.name.c_str(), t.value, t.unit_accession, t.unit_name);
    }

    const char* xsdType(const DataValue& v)
    {
      switch (v.valueType())
      {
        case ParamValue::INT_VALUE: return "xsd:integer";
        case ParamValue::DOUBLE_VALUE: return "xsd:double";
        default: return "xsd:string";
      }
    }

    // Meta values named after a PSI-MS term (when the ontology is installed) become cvParams,
    // the others userParams with their value type.
    void userParams(std::string& out, int indent, const MetaInfoInterface& meta)
    {
      // Terms match only when the ontology is loaded, the term is not obsolete and its id starts
      // with "MS:". Any other key, including a UO or obsolete term name, stays a userParam.
      const ControlledVocabulary& cv = ControlledVocabulary::getPSIMSCV();
      auto termOf = [&cv](const std::string& key) -> const ControlledVocabulary::CVTerm* {
        const ControlledVocabulary::CVTerm* term = cv.isLoaded() ? cv.findTermByName(key) : nullptr;
        return term && !term->obsolete && term->id.rfind("MS:", 0) == 0 ? term : nullptr;
      };
      // The schema wants all cvParams before the userParams.
      for (const auto& [key, value] : meta.getMetaEntries())
      {
        // First pass: only the keys that name a term become cvParams, using the term's own id and
        // name.
        const ControlledVocabulary::CVTerm* term = termOf(key);
        if (!term) continue;
        const std::string unit = value.getUnitAccession();
        // The unit name comes from the ontology and is left out when the unit accession is not
        // found there.
        const ControlledVocabulary::CVTerm* unit_term = unit.empty() ? nullptr : cv.findTerm(unit);
        cvParam(out, indent, term->id.c_str(), term->name.c_str(), value.toString(true), unit,
                unit_term ? std::string_view(unit_term->name) : std::string_view());
      }
      // Second pass: every key that termOf rejects. Both passes use the same lookup, so no key is
      // written twice and none is lost.
      for (const auto& [key, value] : meta.getMetaEntries())
      {
        if (termOf(key)) continue;
        const std::string unit = value.getUnitAccession();
        out.append(static_cast<std::size_t>(indent), ' ');
        out += "<userParam";
        appendAttr(out, "name", key);
        appendAttr(out, "type", xsdType(value));
        appendAttr(out, "value", value.toString(true));
        if (!unit.empty())
        {
          // Unlike cvParam, no unitName is written for userParams.
          out += " unitCvRef=\"";
          out += unit.substr(0, 2);
          out += "\" unitAccession=\"";
          out += unit;
          out += "\"";
        }
        out += "/>\n";
      }
    }

    // PSI-MS terms of the processing actions; actions without a term of their own use the
    // generic "data processing action".
    std::pair<const char*, const char*> actionTerm(DataProcessing::ProcessingAction action)
    {
      switch (action)
      {
        case DataProcessing::CHARGE_DECONVOLUTION: return {"MS:1000034", "charge deconvolution"};
        case DataProcessing::DEISOTOPING: return {"MS:1000033", "deisotoping"};
        case DataProcessing::SMOOTHING: return {"MS:1000592", "smoothing"};
        case DataProcessing::BASELINE_REDUCTION: return {"MS:1000593", "baseline reduction"};
        case DataProcessing::PEAK_PICKING: return {"MS:1000035", "peak picking"};
        case DataProcessing::ALIGNMENT: return {"MS:1000745", "retention time alignment"};
        case DataProcessing::CALIBRATION: return {"MS:1001485", "m/z calibration"};
        case DataProcessing::NORMALIZATION: return {"MS:1001484", "intensity normalization"};
        case DataProcessing::FILTERING: return {"MS:1001486", "data filtering"};
        case DataProcessing::QUANTITATION: return {"MS:1001861", "quantification data processing"};
        case DataProcessing::FORMAT_CONVERSION: return {"MS:1000530", "file format conversion"};
        case DataProcessing::CONVERSION_MZML: return {"MS:1000544", "Conversion to mzML"};
        default: return {"MS:1000543", "data processing action"};
      }
    }

    void appendScanList(std::string& o, const MSSpectrum& s)
    {
      // Always exactly one scan, marked "no combination", with its start time in seconds.
      o += "        <scanList count=\"1\">\n";
      cvParam(o, 10, "MS:1000795", "no combination");
      o += "          <scan>\n";
      cvParamNumber(o, 12, "MS:1000016", "scan start time", s.getRT(), "UO:0000010", "second");
      // Drift time is written only when the unit is set and the time is not negative. Units other
      // than the three handled cases write nothing.
      if (s.getDriftTimeUnit() != DriftTimeUnit::NONE && s.getDriftTime() >= 0)
      {
        switch (s.getDriftTimeUnit())
        {
          case DriftTimeUnit::MILLISECOND:
            cvParamNumber(o, 12, "MS:1002476", "ion mobility drift time", s.getDriftTime(), "UO:0000028", "millisecond");
            break;
          case DriftTimeUnit::VSSC:
            cvParamNumber(o, 12, "MS:1002815", "inverse reduced ion mobility", s.getDriftTime(), "MS:1002814",
                          "volt-second per square centimeter");
            break;
          case DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE:
            cvParamNumber(o, 12, "MS:1001581", "FAIMS compensation voltage", s.getDriftTime(), "UO:0000218", "volt");
            break;
          default: break;
        }
      }
      if (!s.getScanWindows().empty())
      {
        o += "            <scanWindowList count=\"" + std::to_string(s.getScanWindows().size()) + "\">\n";
        for (const auto& w : s.getScanWindows())
        {
          o += "              <scanWindow>\n";
          cvParamNumber(o, 16, "MS:1000501", "scan window lower limit", w.begin, "MS:1000040", "m/z");
          cvParamNumber(o, 16, "MS:1000500", "scan window upper limit", w.end, "MS:1000040", "m/z");
          o += "              </scanWindow>\n";
        }
        o += "            </scanWindowList>\n";
      }
      o += "          </scan>\n        </scanList>\n";
    }

    void appendPrecursorList(std::string& o, const MSSpectrum& s)
    {
      if (s.getPrecursors().empty()) return;
      o += "        <precursorList count=\"" + std::to_string(s.getPrecursors().size()) + "\">\n";
      for (const auto& p : s.getPrecursors())
      {
        o += "          <precursor";
        if (!p.getSpectrumRef().empty()) appendAttr(o, "spectrumRef", p.getSpectrumRef());
        o += ">\n            <isolationWindow>\n";
        // A non-positive isolation target falls back to the precursor m/z, so a precursor with
        // only m/z 500.2 gets target 500.2.
        const double target = p.getIsolationWindowTarget() > 0 ? p.getIsolationWindowTarget() : p.getMZ();
        cvParamNumber(o, 14, "MS:1000827", "isolation window target m/z", target, "MS:1000040", "m/z");
        cvParamNumber(o, 14, "MS:1000828", "isolation window lower offset", p.getIsolationWindowLowerOffset(), "MS:1000040", "m/z");
        cvParamNumber(o, 14, "MS:1000829", "isolation window upper offset", p.getIsolationWindowUpperOffset(), "MS:1000040", "m/z");
        o += "            </isolationWindow>\n";
        o += "            <selectedIonList count=\"1\">\n              <selectedIon>\n";
        cvParamNumber(o, 16, "MS:1000744", "selected ion m/z", p.getMZ(), "MS:1000040", "m/z");
        // A charge of 0 is treated as unknown and omitted.
        if (p.getCharge() != 0) cvParam(o, 16, "MS:1000041", "charge state", std::to_string(p.getCharge()));
        if (p.getIntensity() > 0)
        {
          cvParamNumber(o, 16, "MS:1000042", "peak intensity", p.getIntensity(), "MS:1000131", "number of detector counts");
        }
        if (p.getDriftTime() >= 0 && p.getDriftTimeUnit() == DriftTimeUnit::VSSC)
        {
          cvParamNumber(o, 16, "MS:1002815", "inverse reduced ion mobility", p.getDriftTime(), "MS:1002814",
                        "volt-second per square centimeter");
        }
        else if (p.getDriftTime() >= 0 && p.getDriftTimeUnit() == DriftTimeUnit::MILLISECOND)
        {
          cvParamNumber(o, 16, "MS:1002476", "ion mobility drift time", p.getDriftTime(), "UO:0000028", "millisecond");
        }
        {
          // Works on a copy, so the spectrum's precursor is not changed. Removing the key keeps a
          // meta value of that name from repeating the isolation target written above.
          MetaInfoInterface rest = p;
          rest.removeMetaValue("isolation window target m/z");
          userParams(o, 16, rest);
        }
        o += "              </selectedIon>\n            </selectedIonList>\n            <activation>\n";
        for (const auto& method : p.getActivationMethods())
        {
          const std::string name = MzMLTerms::activationName(method);
          // Accessions missing from MzMLTerms are still written, under the generic name
          // "dissociation method".
          cvParam(o, 14, method.c_str(), name.empty() ? "dissociation method" : name.c_str());
        }
        // A negative activation energy means none, so no collision energy term is written.
        if (p.getActivationEnergy() >= 0)
        {
          cvParamNumber(o, 14, "MS:1000045", "collision energy", p.getActivationEnergy(), "UO:0000266", "electronvolt");
        }
        o += "            </activation>\n          </precursor>\n";
      }
      o += "        </precursorList>\n";
    }

    void appendProductList(std::string& o, const MSSpectrum& s)
    {
      if (s.getProducts().empty()) return;
      o += "        <productList count=\"" + std::to_string(s.getProducts().size()) + "\">\n";
      for (const auto& p : s.getProducts())
      {
        o += "          <product>\n            <isolationWindow>\n";
        // For products the m/z is the isolation target; no fallback is needed here.
        cvParamNumber(o, 14, "MS:1000827", "isolation window target m/z", p.getMZ(), "MS:1000040", "m/z");
        cvParamNumber(o, 14, "MS:1000828", "isolation window lower offset", p.getIsolationWindowLowerOffset(), "MS:1000040", "m/z");
        cvParamNumber(o, 14, "MS:1000829", "isolation window upper offset", p.getIsolationWindowUpperOffset(), "MS:1000040", "m/z");
        o += "            </isolationWindow>\n          </product>\n";
      }
      o += "        </productList>\n";
    }
  } // namespace

  // Writes filled buffers to disk on one thread and hashes them on another, so that encoding,
  // disk output and hashing overlap. Each stage queues at most a few buffers: memory stays bounded.
  class MzMLWriter::FileSink
  {
  public:
    // Without `threaded`, push() writes and hashes on the caller's thread (a budget of one thread).
    FileSink(std::FILE* file, SHA1& sha, bool threaded) : file_(file), sha_(sha), threaded_(threaded)
    {
      // With one thread the sink owns no threads, and push() does all the work.
      if (!threaded_) return;
      // The writer stage passes each written buffer on to the hash stage. The hash stage, which
      // has no next stage, returns buffers to the free list. Because of this, hashing follows file
      // order.
      writer_thread_ = std::thread([this] { run_(write_, &hash_, [this](const std::string& b) { return write_buffer_(b); }); });
      hash_thread_ = std::thread([this] { run_(hash_, nullptr, [this](const std::string& b) {
        sha_.update(b.data(), b.size());
        return true;
      }); });
    }
    ~FileSink() { stop(); }

    void push(std::string&& buffer)
    {
      if (!threaded_)
      {
        // A failed write throws through fail_() before the buffer is hashed or recycled.
        if (failed_ || !write_buffer_(buffer)) fail_();
        sha_.update(buffer.data(), buffer.size());
        buffer.clear();
        // At most four cleared buffers are kept for reuse; any others are dropped.
        if (free_.size() < kMaxQueued) free_.push_back(std::move(buffer));
        return;
      }
      std::unique_lock lock(mutex_);
      // Blocks while four buffers wait for the writer. A failure releases the wait, so the
      // producer gets the error instead of blocking forever.
      changed_.wait(lock, [this] { return write_.queue.size() < kMaxQueued || failed_; });
      if (failed_) fail_();
      write_.queue.push_back(std::move(buffer));
      changed_.notify_all();
    }

    // A cleared buffer for the writer to fill next.
    std::string takeFree()
    {
      std::lock_guard lock(mutex_);
      // An empty string is returned when nothing is free yet, and the caller then fills a fresh
      // buffer.
      if (free_.empty()) return std::string();
      std::string b = std::move(free_.back());
      free_.pop_back();
      return b;
    }

    // Waits until everything queued is written and hashed; throws when writing failed.
    void drain()
    {
      std::unique_lock lock(mutex_);
      // A stage counts as idle only when its queue is empty and it is not busy. This covers a
      // buffer the writer has taken off its queue but not yet passed on.
      changed_.wait(lock, [this] { return (idle_(write_) && idle_(hash_)) || failed_; });
      if (failed_) fail_();
    }

    // Only the first call does anything. The writer thread drains its whole queue before it
    // returns. hash_stopped_ is set only after that join, so the hash stage still receives and
    // hashes every buffer the writer passed on before it stops.
    void stop()
    {
      {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
      }
      changed_.notify_all();
      if (writer_thread_.joinable()) writer_thread_.join();
      {
        std::lock_guard lock(mutex_);
        hash_stopped_ = true;
      }
      changed_.notify_all();
      if (hash_thread_.joinable()) hash_thread_.join();
    }

  private:
    static constexpr std::size_t kMaxQueued = 4;
    struct Stage
    {
      std::deque<std::string> queue;
      bool busy = false;
    };
    static bool idle_(const Stage& s) { return s.queue.empty() && !s.busy; }

    bool write_buffer_(const std::string& b)
    {
      errno = 0;
      // fwrite counts as failed unless every byte is accepted. errno is cleared first so that a
      // stale value is not reported.
      if (std::fwrite(b.data(), 1, b.size(), file_) == b.size()) return true;
      write_errno_ = errno;
      return false;
    }

    // A stored exception from a stage is rethrown as it was. A plain write failure becomes
    // UnableToCreateFile with the system error text, and flush_ and sync_ add the path to it.
    [[noreturn]] void fail_() const
    {
      if (error_) std::rethrow_exception(error_);
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "",
                                          write_errno_ != 0 ? systemErrorText(write_errno_) : "write failed");
    }

    template <typename Work>
    void run_(Stage& stage, Stage* next, Work work)
    {
      std::unique_lock lock(mutex_);
      for (;;)
      {
        // The writer stage ends on stopped_, the hash stage on hash_stopped_. Either stage still
        // takes queued buffers after the flag is set, and returns only once its queue is empty.
        changed_.wait(lock, [&] {
          return !stage.queue.empty() || (next ? stopped_ : hash_stopped_);
        });
        if (stage.queue.empty()) return; // stopped and drained
        std::string buffer = std::move(stage.queue.front());
        stage.queue.pop_front();
        stage.busy = true;
        // The work runs without the lock, so the producer can keep queuing while a buffer is
        // written or hashed.
        lock.unlock();
        bool ok = false;
        std::exception_ptr error;
        try
        {
          // After any failure, later buffers are skipped rather than written, and they count as
          // failed.
          ok = !failed_ && work(buffer);
        }
        catch (...)
        {
          error = std::current_exception(); // rethrown to the producer by its next push() or drain()
        }
        lock.lock();
        if (error && !error_) error_ = error;
        if (!ok) failed_ = true;
        if (next && ok)
        {
          // Backpressure: the next stage holds a few buffers at most.
          changed_.wait(lock, [&] { return next->queue.size() < kMaxQueued || failed_; });
          next->queue.push_back(std::move(buffer));
          stage.busy = false;
        }
        else
        {
          stage.busy = false;
          buffer.clear();
          // A failed or fully hashed buffer is cleared and recycled, up to four kept.
          if (free_.size() < kMaxQueued) free_.push_back(std::move(buffer));
        }
        changed_.notify_all();
      }
    }

    std::FILE* file_;
    SHA1& sha_;
    bool threaded_;
    int write_errno_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    Stage write_, hash_;
    std::vector<std::string> free_;
    bool failed_ = false;
    // Only the first exception is kept; failed_ alone records later failures.
    std::exception_ptr error_; // a stage's exception, when its failure was one
    bool stopped_ = false;
    bool hash_stopped_ = false;
    std::thread writer_thread_;
    std::thread hash_thread_;
  };

  MzMLWriter::MzMLWriter(const std::string& path, const PeakFileOptions& options)
    : path_(path), output_(std::make_unique<AtomicOutput>(path)), options_(options), sha_(std::make_unique<SHA1>())
  {
    errno = 0;
    // A streaming output is opened for appending, any other output is created empty. Bytes go to
    // the temporary path, and only commit() gives them the final name.
    file_ = std::fopen(output_->temporaryPath().c_str(), output_->streaming() ? "ab" : "wb");
    if (!file_)
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, systemErrorText(errno));
    }
    // The extra 1 MiB above the flush size leaves room for the element that pushes the buffer past
    // the threshold.
    buffer_.reserve(kFlushSize + (1 << 20));
    // A thread budget above one starts the two sink threads.
    sink_ = std::make_unique<FileSink>(file_, *sha_, ThreadBudget::threads() > 1);
  }

  MzMLWriter::~MzMLWriter()
  {
    // Destroying the sink first joins its threads, which write out anything still queued, before
    // the file is closed under them.
    sink_.reset();
    if (file_)
    {
      std::fclose(file_);
      file_ = nullptr;
    }
    // Without finish() the AtomicOutput removes the temporary.
  }

  void MzMLWriter::flush_()
  {
    if (buffer_.empty()) return;
    // flushed_ counts bytes handed to the sink, not bytes confirmed on disk. Together with the
    // buffer it gives the file position the offsets and patches use.
    flushed_ += buffer_.size();
    try
    {
      // Errors from a push() rethrow a stage's failure, whether it came from this buffer or an
      // earlier one. They are rethrown with this writer's path.
      sink_->push(std::move(buffer_));
    }
    catch (const Exception::BaseException& e)
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_, e.getMessage());
    }
    // The moved-from buffer is replaced with a recycled one that keeps its capacity. clear() also
    // covers the empty string takeFree returns when none is free.
    buffer_ = sink_->takeFree();
    buffer_.clear();
  }

  void MzMLWriter::sync_()
  {
    // Hands over the rest of the buffer, then waits until all of it is written and hashed.
    flush_();
    try
    {
      sink_->drain();
    }
    catch (const Exception::BaseException& e)
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_, e.getMessage());
    }
  }

  void MzMLWriter::setExperimentalSettings(const ExperimentalSettings& settings)
  {
    // Ignored once the header is written, since the header is the only place the settings go.
    if (state_ == State::START) settings_ = settings;
  }

  void MzMLWriter::setExpectedSize(std::size_t spectra, std::size_t chromatograms)
  {
    expected_spectra_ = spectra;
    expected_chromatograms_ = chromatograms;
  }

  void MzMLWriter::addDataProcessing(std::shared_ptr<const DataProcessing> record)
  {
    if (!record || state_ != State::START) return; // the list is part of the header
    for (const auto& known : processing_)
    {
      // Records equal by pointer or by value are kept once, so each gets one software entry and
      // one processing method.
      if (known == record || *known == *record) return;
    }
    processing_.push_back(std::move(record));
  }

  void MzMLWriter::writeHeader_()
  {
    std::string& o = buffer_;
    o += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    if (options_.getWriteIndex())
    {
      // Kept as a patch: a run without any element has no index and loses this root at the end.
      const std::string root = "<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                               "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/mzML1.1.0_idx.xsd\">\n";
      // The patch offset is taken before the root is appended, so it covers exactly the root's
      // bytes. Clearing its text later removes the root from the file.
      index_root_patch_ = patches_.size();
      patches_.push_back({offset_(), root.size(), root});
      o += root;
    }
    o += "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/mzML1.1.0.xsd\" version=\"1.1.0\"";
    if (!settings_.getRunID().empty()) appendAttr(o, "id", settings_.getRunID());
    o += ">\n";
    o += "  <cvList count=\"2\">\n"
         "    <cv id=\"MS\" fullName=\"Proteomics Standards Initiative Mass Spectrometry Ontology\" "
         "URI=\"https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/psi-ms.obo\"/>\n"
         "    <cv id=\"UO\" fullName=\"Unit Ontology\" "
         "URI=\"https://raw.githubusercontent.com/bio-ontology-research-group/unit-ontology/master/unit.obo\"/>\n"
         "  </cvList>\n";
    o += "  <fileDescription>\n    <fileContent>\n";
    for (const auto& t : settings_.getFileContent()) cvTerm(o, 6, t);
    o += "    </fileContent>\n";
    const auto& sources = settings_.getSourceFiles();
    if (!sources.empty())
    {
      o += "    <sourceFileList count=\"";
      appendNumber(o, static_cast<std::uint64_t>(sources.size()));
      o += "\">\n";
      for (std::size_t i = 0; i < sources.size(); ++i)
      {
        o += "      <sourceFile";
        // Source files get the ids sf0, sf1 and so on, in their order.
        appendAttr(o, "id", "sf" + std::to_string(i));
        appendAttr(o, "name", sources[i].getNameOfFile());
        appendAttr(o, "location", sources[i].getPathToFile());
        o += ">\n";
        for (const auto& t : sources[i].getTerms()) cvTerm(o, 8, t);
        o += "      </sourceFile>\n";
      }
      o += "    </sourceFileList>\n";
    }
    o += "  </fileDescription>\n";
    // The count is the writer's own software entry plus one entry per processing record.
    o += "  <softwareList count=\"" + std::to_string(1 + processing_.size()) + "\">\n";
    o += "    <software id=\"Zelvor\" version=\"" ZELVOR_VERSION "\">\n";
    cvParam(o, 6, "MS:1000799", "custom unreleased software tool", "Zelvor");
    o += "    </software>\n";
    for (std::size_t i = 0; i < processing_.size(); ++i)
    {
      const Software& software = processing_[i]->getSoftware();
      o += "    <software";
      // Processing record i gets software id so_(i+1), the same id its processingMethod below
      // refers to.
      appendAttr(o, "id", "so_" + std::to_string(i + 1));
      appendAttr(o, "version", software.getVersion());
      o += ">\n";
      cvParam(o, 6, "MS:1000799", "custom unreleased software tool", software.getName());
      o += "    </software>\n";
    }
    o += "  </softwareList>\n";
    const Instrument& instrument = settings_.getInstrument();
    o += "  <instrumentConfigurationList count=\"1\">\n    <instrumentConfiguration id=\"IC1\">\n";
    if (!instrument.getModelAccession().empty())
    {
      // With a model accession, that term names the instrument. Without one, the name becomes the
      // value of the generic "instrument model" term.
      cvParam(o, 6, instrument.getModelAccession().c_str(), instrument.getName().c_str());
    }
    else
    {
      cvParam(o, 6, "MS:1000031", "instrument model", instrument.getName());
    }
    if (const DataValue* serial = instrument.findMetaValue("instrument serial number"))
    {
      cvParam(o, 6, "MS:1000529", "instrument serial number", serial->toString(true));
    }
    {
      // The serial number has already been written as its own term, so it is removed from a copy
      // before the remaining meta values go out.
      MetaInfoInterface rest = instrument;
      rest.removeMetaValue("instrument serial number");
      userParams(o, 6, rest);
    }
    if (!instrument.getComponents().empty())
    {
      o += "      <componentList count=\"";
      appendNumber(o, static_cast<std::uint64_t>(instrument.getComponents().size()));
      o += "\">\n";
      for (const auto& c : instrument.getComponents())
      {
        // The component's kind is used directly as the element name, for example a source,
        // analyzer or detector.
        o += "        <" + c.kind + " order=\"" + std::to_string(c.order) + "\">\n";
        for (const auto& t : c.terms) cvTerm(o, 10, t);
        o += "        </" + c.kind + ">\n";
      }
      o += "      </componentList>\n";
    }
    o += "    </instrumentConfiguration>\n  </instrumentConfigurationList>\n";
    // One processing list for the whole run: the records every element carries, then the conversion.
    o += "  <dataProcessingList count=\"1\">\n    <dataProcessing id=\"dp_0\">\n";
    for (std::size_t i = 0; i < processing_.size(); ++i)
    {
      const DataProcessing& record = *processing_[i];
      o += "      <processingMethod order=\"" + std::to_string(i) + "\" softwareRef=\"so_" + std::to_string(i + 1) + "\">\n";
      for (const auto action : record.getProcessingActions())
      {
        const auto [accession, name] = actionTerm(action);
        cvParam(o, 8, accession, name);
      }
      // A record without actions still gets the generic action term, so no processingMethod is
      // left without a cvParam.
      if (record.getProcessingActions().empty()) cvParam(o, 8, "MS:1000543", "data processing action");
      if (record.getCompletionTime().isValid())
      {
        cvParam(o, 8, "MS:1000747", "completion time", record.getCompletionTime().toString("yyyy-MM-ddThh:mm:ss"));
      }
      userParams(o, 8, record);
      o += "      </processingMethod>\n";
    }
    // The conversion method comes last, numbered after every record.
    o += "      <processingMethod order=\"" + std::to_string(processing_.size()) + "\" softwareRef=\"Zelvor\">\n";
    cvParam(o, 8, "MS:1000544", "Conversion to mzML");
    o += "      </processingMethod>\n    </dataProcessing>\n  </dataProcessingList>\n";
    o += "  <run id=\"";
    // A run without an id is called "run" here, while the mzML element above then gets no id
    // attribute.
    XMLEscape::appendAttribute(o, settings_.getRunID().empty() ? std::string("run") : settings_.getRunID());
    o += "\" defaultInstrumentConfigurationRef=\"IC1\"";
    if (!settings_.getStartTimeStamp().empty()) appendAttr(o, "startTimeStamp", settings_.getStartTimeStamp());
    o += ">\n";
    state_ = State::HEADER;
  }

  void MzMLWriter::startSpectrumList_()
  {
    if (state_ == State::START) writeHeader_();
    buffer_ += "    <spectrumList count=\"";
    // The announced count is expected_spectra_ as set before this point, and finish() patches it
    // if the number written differs.
    const std::string count = std::to_string(expected_spectra_);
    spectrum_count_patch_ = patches_.size();
    patches_.push_back({offset_(), count.size(), count});
    buffer_ += count;
    buffer_ += "\" defaultDataProcessingRef=\"dp_0\">\n";
    state_ = State::SPECTRA;
  }

  void MzMLWriter::endSpectrumList_() { buffer_ += "    </spectrumList>\n"; }

  void MzMLWriter::startChromatogramList_()
  {
    if (state_ == State::START) writeHeader_();
    // Opening the chromatogram list first opens and closes a spectrum list when none exists, so
    // the file always has a spectrum list, even an empty one, ahead of the chromatograms.
    if (state_ == State::HEADER) startSpectrumList_();
    if (state_ == State::SPECTRA) endSpectrumList_();
    buffer_ += "    <chromatogramList count=\"";
    const std::string count = std::to_string(expected_chromatograms_);
    chromatogram_count_patch_ = patches_.size();
    patches_.push_back({offset_(), count.size(), count});
    buffer_ += count;
    buffer_ += "\" defaultDataProcessingRef=\"dp_0\">\n";
    state_ = State::CHROMATOGRAMS;
  }

  void MzMLWriter::encodeArray_(Scratch& x, std::string& o, const double* values, std::size_t n, const char* accession,
                                const char* name, const std::string& unit_accession, const std::string& unit_name,
                                BinaryArrayCodec::Width width, const NumpressConfig& numpress,
                                const std::string& non_standard_name) const
  {
    std::string& raw_ = x.raw;
    std::string& b64_ = x.b64;
    // encodeBytes reports the width, numpress scheme and compression it actually used, and the
    // terms below describe those rather than the request.
    const auto used = BinaryArrayCodec::encodeBytes(values, n, width, options_.getCompression(), numpress, raw_, x.scratch);
    b64_.clear();
    Base64::encode(raw_.data(), raw_.size(), b64_);
    o += "          <binaryDataArray encodedLength=\"";
    // encodedLength is the Base64 length, not the number of values or raw bytes.
    appendNumber(o, static_cast<std::uint64_t>(b64_.size()));
    o += "\">\n";
    const bool numpressed = used.numpress != NumpressConfig::Scheme::NONE;
    // Numpress data is always declared as 64-bit float, whatever width was requested.
    switch (numpressed ? BinaryArrayCodec::Width::FLOAT64 : used.width)
    {
      case BinaryArrayCodec::Width::FLOAT32: cvParam(o, 12, "MS:1000521", "32-bit float"); break;
      case BinaryArrayCodec::Width::FLOAT64: cvParam(o, 12, "MS:1000523", "64-bit float"); break;
      case BinaryArrayCodec::Width::INT32: cvParam(o, 12, "MS:1000519", "32-bit integer"); break;
      case BinaryArrayCodec::Width::INT64: cvParam(o, 12, "MS:1000522", "64-bit integer"); break;
    }
    const bool zlib = used.zlib;
    switch (used.numpress)
    {
      case NumpressConfig::Scheme::NONE:
        if (zlib) cvParam(o, 12, "MS:1000574", "zlib compression");
        else cvParam(o, 12, "MS:1000576", "no compression");
        break;
      case NumpressConfig::Scheme::LINEAR:
        if (zlib) cvParam(o, 12, "MS:1002746", "MS-Numpress linear prediction compression followed by zlib compression");
        else cvParam(o, 12, "MS:1002312", "MS-Numpress linear prediction compression");
        break;
      case NumpressConfig::Scheme::PIC:
        if (zlib) cvParam(o, 12, "MS:1002747", "MS-Numpress positive integer compression followed by zlib compression");
        else cvParam(o, 12, "MS:1002313", "MS-Numpress positive integer compression");
        break;
      case NumpressConfig::Scheme::SLOF:
        if (zlib) cvParam(o, 12, "MS:1002748", "MS-Numpress short logged float compression followed by zlib compression");
        else cvParam(o, 12, "MS:1002314", "MS-Numpress short logged float compression");
        break;
    }
    if (!non_standard_name.empty())
    {
      // An array without an accession is written as a non-standard data array, with its name as
      // the value.
      cvParam(o, 12, "MS:1000786", "non-standard data array", non_standard_name, unit_accession, unit_name);
    }
    else
    {
      cvParam(o, 12, accession, name, {}, unit_accession, unit_name);
    }
    o += "            <binary>";
    o += b64_;
    o += "</binary>\n          </binaryDataArray>\n";
  }

  void MzMLWriter::writeSpectrum(const MSSpectrum& s) { append(encodeSpectrum(s, spectra_written_, scratch_)); }

  void MzMLWriter::writeChromatogram(const MSChromatogram& c)
  {
    append(encodeChromatogram(c, chromatograms_written_, scratch_));
  }

  void MzMLWriter::append(Encoded&& e)
  {
    // Both kinds of element are refused once finish() has run.
    if (state_ == State::DONE)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "mzML writer already finished");
    }
    if (e.chromatogram)
    {
      if (state_ != State::CHROMATOGRAMS) startChromatogramList_();
      // The offset is taken before the XML is appended, so it points at this element.
      chromatogram_offsets_.emplace_back(std::move(e.id), offset_() + kIndent);
      ++chromatograms_written_;
    }
    else
    {
      // Spectra after the chromatogram list has opened are rejected, because the spectrum list has
      // already been closed.
      if (state_ == State::CHROMATOGRAMS)
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "mzML: spectra must be written before chromatograms (" + path_ + ")");
      }
      if (state_ != State::SPECTRA) startSpectrumList_();
      spectrum_offsets_.emplace_back(std::move(e.id), offset_() + kIndent);
      ++spectra_written_;
    }
    buffer_ += e.xml;
    // The flush check comes after appending, so a single large element can make the buffer exceed
    // kFlushSize before it is handed over.
    if (buffer_.size() >= kFlushSize) flush_();
  }

  MzMLWriter::Encoded MzMLWriter::encodeSpectrum(const MSSpectrum& s, std::size_t index, Scratch& x) const
  {
    Encoded e;
    e.chromatogram = false;
    std::string& o = e.xml;
    // Without a native id, the id is built from the index, so the fourth spectrum written, index
    // 3, gets "index=3". writeSpectrum passes the count written so far as that index, and append()
    // does not check it.
    const std::string id = s.getNativeID().empty() ? "index=" + std::to_string(index) : s.getNativeID();
    e.id = id;
    o += "      ";
    o += "<spectrum index=\"";
    appendNumber(o, static_cast<std::uint64_t>(index));
    o += "\"";
    appendAttr(o, "id", id);
    o += " defaultArrayLength=\"";
    appendNumber(o, static_cast<std::uint64_t>(s.size()));
    o += "\">\n";
    cvParam(o, 8, "MS:1000511", "ms level", std::to_string(s.getMSLevel()));
    // Any MS level other than 1, including 0, is marked as an MSn spectrum.
    if (s.getMSLevel() == 1) cvParam(o, 8, "MS:1000579", "MS1 spectrum");
    else cvParam(o, 8, "MS:1000580", "MSn spectrum");
    // Types other than centroid and profile write no spectrum type term; polarity is handled the
    // same way below.
    if (s.getType() == SpectrumSettings::SpectrumType::CENTROID) cvParam(o, 8, "MS:1000127", "centroid spectrum");
    else if (s.getType() == SpectrumSettings::SpectrumType::PROFILE) cvParam(o, 8, "MS:1000128", "profile spectrum");
    if (s.getPolarity() == SpectrumSettings::Polarity::POSITIVE) cvParam(o, 8, "MS:1000130", "positive scan");
    else if (s.getPolarity() == SpectrumSettings::Polarity::NEGATIVE) cvParam(o, 8, "MS:1000129", "negative scan");
    if (s.getIMPeakType() == IMPeakType::IM_CENTROIDED) cvParam(o, 8, "MS:1003441", "ion mobility centroid frame");
    else if (s.getIMPeakType() == IMPeakType::IM_PROFILE && s.containsIMData())
    {
      cvParam(o, 8, "MS:1003440", "ion mobility profile frame");
    }
    userParams(o, 8, s);
    appendScanList(o, s);
    appendPrecursorList(o, s);
    appendProductList(o, s);
    encodeSpectrumArrays_(x, o, s);
    o += "        </binaryDataArrayList>\n      </spectrum>\n";
    return e;
  }
  void MzMLWriter::encodeSpectrumArrays_(Scratch& x, std::string& o, const MSSpectrum& s) const
  {
    std::vector<double>& values_ = x.values;
    const std::size_t n = s.size();
    // The count is two for m/z and intensity plus every float and integer array. It has to match
    // the encodeArray_ calls below, since each one writes one binaryDataArray.
    const std::size_t arrays = 2 + s.getFloatDataArrays().size() + s.getIntegerDataArrays().size();
    o += "        <binaryDataArrayList count=\"" + std::to_string(arrays) + "\">\n";
    // The scratch vector is reused for every array, so its memory carries over between calls.
    values_.resize(n);
    for (std::size_t i = 0; i < n; ++i) values_[i] = s[i].getMZ();
    encodeArray_(x, o, values_.data(), n, "MS:1000514", "m/z array", "MS:1000040", "m/z",
                      options_.getMz32Bit() ? BinaryArrayCodec::Width::FLOAT32 : BinaryArrayCodec::Width::FLOAT64,
                      options_.getNumpressConfigurationMassTime());
    for (std::size_t i = 0; i < n; ++i) values_[i] = s[i].getIntensity();
    encodeArray_(x, o, values_.data(), n, "MS:1000515", "intensity array", "MS:1000131", "number of detector counts",
                      options_.getIntensity32Bit() ? BinaryArrayCodec::Width::FLOAT32 : BinaryArrayCodec::Width::FLOAT64,
                      options_.getNumpressConfigurationIntensity());
    for (const auto& a : s.getFloatDataArrays())
    {
      values_.assign(a.begin(), a.end());
      const bool im = IMTypes::isIMArrayAccession(a.getAccession());
      // Only ion mobility arrays get a unit name, derived from their unit accession; the other
      // arrays carry only the unit accession.
      const std::string unit_name = im ? IMTypes::unitName(IMTypes::unitFromAccession(a.getUnitAccession())) : std::string();
      if (!a.getAccession().empty())
      {
        encodeArray_(x, o, values_.data(), values_.size(), a.getAccession().c_str(), a.getName().c_str(), a.getUnitAccession(),
                          unit_name, BinaryArrayCodec::Width::FLOAT32, options_.getNumpressConfigurationFloatDataArray());
      }
      else
      {
        encodeArray_(x, o, values_.data(), values_.size(), "", "", a.getUnitAccession(), unit_name,
                          BinaryArrayCodec::Width::FLOAT32, options_.getNumpressConfigurationFloatDataArray(),
                          a.getName().empty() ? std::string("unnamed") : a.getName());
      }
    }
    for (const auto& a : s.getIntegerDataArrays())
    {
      values_.assign(a.begin(), a.end());
      // Integer arrays never use numpress and are always written as 32-bit integers.
      NumpressConfig none;
      if (!a.getAccession().empty())
      {
        encodeArray_(x, o, values_.data(), values_.size(), a.getAccession().c_str(), a.getName().c_str(),
                          a.getUnitAccession(), "", BinaryArrayCodec::Width::INT32, none);
      }
      else
      {
        encodeArray_(x, o, values_.data(), values_.size(), "", "", a.getUnitAccession(), "", BinaryArrayCodec::Width::INT32,
                          none, a.getName().empty() ? std::string("unnamed") : a.getName());
      }
    }
  }


  MzMLWriter::Encoded MzMLWriter::encodeChromatogram(const MSChromatogram& c, std::size_t index, Scratch& x) const
  {
    Encoded e;
    e.chromatogram = true;
    std::string& o = e.xml;
    std::vector<double>& values_ = x.values;
    // A missing native id becomes "chromatogram=" plus the index, for example "chromatogram=0".
    const std::string id = c.getNativeID().empty() ? "chromatogram=" + std::to_string(index) : c.getNativeID();
    e.id = id;
    o += "      ";
    o += "<chromatogram index=\"";
    appendNumber(o, static_cast<std::uint64_t>(index));
    o += "\"";
    appendAttr(o, "id", id);
    o += " defaultArrayLength=\"";
    appendNumber(o, static_cast<std::uint64_t>(c.size()));
    o += "\">\n";
    const int type = static_cast<int>(c.getChromatogramType());
    // A type the terms table does not know falls back to the ion current chromatogram term.
    cvParam(o, 8, MzMLTerms::chromatogramTypeAccession(type), MzMLTerms::chromatogramTypeName(type));
    userParams(o, 8, c);
    const Precursor& p = c.getPrecursor();
    // A precursor is written only when its m/z or isolation target is positive; the product below
    // needs a positive m/z.
    if (p.getMZ() > 0 || p.getIsolationWindowTarget() > 0)
    {
      o += "        <precursor>\n          <isolationWindow>\n";
      const double target = p.getIsolationWindowTarget() > 0 ? p.getIsolationWindowTarget() : p.getMZ();
      cvParamNumber(o, 12, "MS:1000827", "isolation window target m/z", target, "MS:1000040", "m/z");
      cvParamNumber(o, 12, "MS:1000828", "isolation window lower offset", p.getIsolationWindowLowerOffset(), "MS:1000040", "m/z");
      cvParamNumber(o, 12, "MS:1000829", "isolation window upper offset", p.getIsolationWindowUpperOffset(), "MS:1000040", "m/z");
      o += "          </isolationWindow>\n          <activation>\n";
      for (const auto& method : p.getActivationMethods())
      {
        const std::string name = MzMLTerms::activationName(method);
        cvParam(o, 12, method.c_str(), name.empty() ? "dissociation method" : name.c_str());
      }
      if (p.getActivationEnergy() >= 0)
      {
        cvParamNumber(o, 12, "MS:1000045", "collision energy", p.getActivationEnergy(), "UO:0000266", "electronvolt");
      }
      o += "          </activation>\n        </precursor>\n";
    }
    const Product& q = c.getProduct();
    if (q.getMZ() > 0)
    {
      o += "        <product>\n          <isolationWindow>\n";
      cvParamNumber(o, 12, "MS:1000827", "isolation window target m/z", q.getMZ(), "MS:1000040", "m/z");
      cvParamNumber(o, 12, "MS:1000828", "isolation window lower offset", q.getIsolationWindowLowerOffset(), "MS:1000040", "m/z");
      cvParamNumber(o, 12, "MS:1000829", "isolation window upper offset", q.getIsolationWindowUpperOffset(), "MS:1000040", "m/z");
      o += "          </isolationWindow>\n        </product>\n";
    }
    const std::size_t n = c.size();
    // Chromatograms have no integer arrays, so the count is two plus the float arrays.
    o += "        <binaryDataArrayList count=\"" + std::to_string(2 + c.getFloatDataArrays().size()) + "\">\n";
    values_.resize(n);
    for (std::size_t i = 0; i < n; ++i) values_[i] = c[i].getRT();
    // The time array is always 64-bit, whatever the 32-bit options say.
    encodeArray_(x, o, values_.data(), n, "MS:1000595", "time array", "UO:0000010", "second",
                      BinaryArrayCodec::Width::FLOAT64, options_.getNumpressConfigurationMassTime());
    for (std::size_t i = 0; i < n; ++i) values_[i] = c[i].getIntensity();
    encodeArray_(x, o, values_.data(), n, "MS:1000515", "intensity array", "MS:1000131", "number of detector counts",
                      options_.getIntensity32Bit() ? BinaryArrayCodec::Width::FLOAT32 : BinaryArrayCodec::Width::FLOAT64,
                      options_.getNumpressConfigurationIntensity());
    for (const auto& a : c.getFloatDataArrays())
    {
      values_.assign(a.begin(), a.end());
      if (!a.getAccession().empty())
      {
        encodeArray_(x, o, values_.data(), values_.size(), a.getAccession().c_str(), a.getName().c_str(),
                          a.getUnitAccession(), "", BinaryArrayCodec::Width::FLOAT32,
                          options_.getNumpressConfigurationFloatDataArray());
      }
      else
      {
        encodeArray_(x, o, values_.data(), values_.size(), "", "", a.getUnitAccession(), "", BinaryArrayCodec::Width::FLOAT32,
                          options_.getNumpressConfigurationFloatDataArray(),
                          a.getName().empty() ? std::string("unnamed") : a.getName());
      }
    }
    o += "        </binaryDataArrayList>\n      </chromatogram>\n";
    return e;
  }

  void MzMLWriter::applyPatches_()
  {
    // Rewrites the file with corrected counts; offsets behind a patch shift by its length change.
    if (output_->streaming())
    {
      // A pipe or device cannot be read back, so a wrong count or root there ends writing with
      // this error.
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_,
                                          "the announced spectrum or chromatogram count was wrong, and a pipe or "
                                          "device cannot be rewritten to correct it");
    }
    sync_();
    // The sink is joined and the file closed so that everything written is on disk before it is
    // read back.
    sink_.reset();
    std::FILE* written = file_;
    file_ = nullptr;
    checkedClose(written, path_);
    // The corrected copy goes to a temporary of its own, beside the first one.
    AtomicOutput rewritten(output_->temporaryPath());
    errno = 0;
    std::FILE* in = std::fopen(output_->temporaryPath().c_str(), "rb");
    if (!in) throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_, systemErrorText(errno));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in_guard(in, &std::fclose);
    errno = 0;
    std::FILE* out = std::fopen(rewritten.temporaryPath().c_str(), "wb");
    if (!out) throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_, systemErrorText(errno));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out_guard(out, &std::fclose);
    // The checksum is recomputed over the corrected bytes, because the copy goes through write().
    sha_->reset();
    std::uint64_t pos = 0;
    long long shift = 0;
    std::vector<char> chunk(1 << 20);
    const auto write = [&](const char* data, std::size_t n) {
      checkedWrite(out, data, n, path_);
      sha_->update(data, n);
    };
    // Copies up to `until`; only the final copy (until == UINT64_MAX) may meet the end of the file.
    const auto copy = [&](std::uint64_t until) {
      while (pos < until)
      {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), until - pos));
        const std::size_t n = checkedRead(in, chunk.data(), want, path_);
        if (n == 0)
        {
          if (until == UINT64_MAX) return;
          throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_,
                                              "the temporary file ended early while correcting counts");
        }
        write(chunk.data(), n);
        pos += n;
      }
    };
    // Patches are recorded in writing order, root first, then the spectrum count, then the
    // chromatogram count, so their offsets only grow, as the forward copy needs.
    for (const auto& patch : patches_)
    {
      const long long delta = static_cast<long long>(patch.text.size()) - static_cast<long long>(patch.length);
      copy(patch.offset);
      write(patch.text.data(), patch.text.size());
      // The old text is skipped in the input, and its length is added to pos, which tracks the
      // position in the original file.
      checkedSeek(in, static_cast<long>(patch.length), SEEK_CUR, path_);
      pos += patch.length;
      for (auto* list : {&spectrum_offsets_, &chromatogram_offsets_})
      {
        for (auto& entry : *list)
        {
          // Entries behind the patch move by its length change. Correcting an announced "9" to
          // "12" moves them by +1, and removing the root moves them back by the root's length.
          if (entry.second > patch.offset) entry.second = static_cast<std::uint64_t>(static_cast<long long>(entry.second) + delta);
        }
      }
      shift += delta;
    }
    copy(UINT64_MAX);
    // pos ends at the end of the original file, so it has to equal every byte handed to the sink.
    if (pos != flushed_)
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_,
                                          "the temporary file is shorter than what was written");
    }
    std::fclose(in_guard.release());
    checkedClose(out_guard.release(), path_);
    // The corrected copy takes the place of the temporary; writing goes on at its end.
    errno = 0;
    // The corrected copy replaces the first temporary, so commit() later publishes it under the
    // final name.
    if (std::rename(rewritten.temporaryPath().c_str(), output_->temporaryPath().c_str()) != 0)
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_, systemErrorText(errno));
    }
    // Stops the AtomicOutput from removing a file that has already been renamed away.
    rewritten.discard(); // nothing is left under its name
    errno = 0;
    file_ = std::fopen(output_->temporaryPath().c_str(), "ab");
    if (!file_) throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_, systemErrorText(errno));
    sink_ = std::make_unique<FileSink>(file_, *sha_, ThreadBudget::threads() > 1);
    // flushed_ becomes the corrected file's length, so offset_() again gives positions in the new
    // file.
    flushed_ = static_cast<std::uint64_t>(static_cast<long long>(flushed_) + shift);
  }

  void MzMLWriter::finish()
  {
    // Calling finish() a second time does nothing.
    if (finished_) return;
    if (state_ == State::START) writeHeader_();
    // Closing the lists in this order means an empty writer still produces a run with an empty
    // spectrum list.
    if (state_ == State::HEADER) startSpectrumList_();
    if (state_ == State::SPECTRA) endSpectrumList_();
    if (state_ == State::CHROMATOGRAMS) buffer_ += "    </chromatogramList>\n";
    buffer_ += "  </run>\n</mzML>\n";
    state_ = State::DONE;
    // Correct announced counts that turned out wrong.
    bool patch = false;
    // A patch index of SIZE_MAX marks a count that was never written. The spectrum count is
    // compared against the expected number, the chromatogram count against the text it was written
    // with.
    if (spectrum_count_patch_ != SIZE_MAX && expected_spectra_ != spectra_written_)
    {
      patches_[spectrum_count_patch_].text = std::to_string(spectra_written_);
      patch = true;
    }
    if (chromatogram_count_patch_ != SIZE_MAX && std::to_string(chromatograms_written_) != patches_[chromatogram_count_patch_].text)
    {
      patches_[chromatogram_count_patch_].text = std::to_string(chromatograms_written_);
      patch = true;
    }
    const bool empty_run = spectrum_offsets_.empty() && chromatogram_offsets_.empty();
    if (empty_run && index_root_patch_ != SIZE_MAX)
    {
      // A run with no elements cannot have an index, so it becomes plain mzML: the empty text
      // removes the indexedmzML root.
      patches_[index_root_patch_].text.clear(); // plain mzML: an index needs at least one entry
      patch = true;
    }
    // The rewrite has to happen before the index is built, because it moves the element offsets
    // stored in the two offset lists.
    if (patch) applyPatches_();
    const bool index = options_.getWriteIndex() && !empty_run;
    if (index)
    {
      if (index)
      {
        // The index offset is taken before the indexList opens, so indexListOffset points at its
        // '<'.
        const std::uint64_t index_offset = offset_();
        const int lists = (!spectrum_offsets_.empty() ? 1 : 0) + (!chromatogram_offsets_.empty() ? 1 : 0);
        buffer_ += "<indexList count=\"" + std::to_string(lists) + "\">\n";
        for (const auto& [name, list] : {std::pair{"spectrum", &spectrum_offsets_}, std::pair{"chromatogram", &chromatogram_offsets_}})
        {
          if (list->empty()) continue;
          buffer_ += "  <index name=\"";
          buffer_ += name;
          buffer_ += "\">\n";
          for (const auto& [id, off] : *list)
          {
            buffer_ += "    <offset";
            appendAttr(buffer_, "idRef", id);
            buffer_ += ">";
            appendNumber(buffer_, off);
            buffer_ += "</offset>\n";
          }
          buffer_ += "  </index>\n";
          // Large indexes are flushed after each list, not after each entry.
          if (buffer_.size() >= kFlushSize) flush_();
        }
        buffer_ += "</indexList>\n<indexListOffset>";
        appendNumber(buffer_, index_offset);
        buffer_ += "</indexListOffset>\n";
      }
      // The checksum covers everything up to and including the opening tag.
      buffer_ += "<fileChecksum>";
      // The drain makes the hash cover every byte up to the opening tag before the digest is
      // taken. The digest and closing tags are not hashed.
      sync_();
      buffer_ += sha_->hexDigest();
      buffer_ += "</fileChecksum>\n</indexedmzML>\n";
    }
    sync_();
    sink_.reset();
    std::FILE* written = file_;
    file_ = nullptr;
    checkedClose(written, path_);
    // Only now does the file appear under its final name. An exception earlier leaves the
    // temporary to the AtomicOutput, and finished_ stays false.
    output_->commit();
    finished_ = true;
  }
} // namespace Zelvor
