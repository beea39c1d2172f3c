/*
 * Loads, stores, streams and probes mzML files. Reading goes through readRun: the ranged reader
 * delivers what it can under the thread budget, and where it stops short, a handler parses the
 * whole file while UnsentPart drops what was already delivered. load collects into an experiment
 * through ExperimentConsumer, transform feeds the caller's consumer, and both count progress
 * through ProgressConsumer. store writes through MzMLWriter directly, with all processing records
 * registered before the spectra, which come before the chromatograms.
 */
#include <zelvor/format/mzml/MzMLFile.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/mzml/MzMLHandler.h>
#include <zelvor/format/mzml/MzMLRangeReader.h>
#include <zelvor/format/mzml/MzMLWriter.h>
#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/MSExperiment.h>

#include <zlib.h>

#include <filesystem>

namespace Zelvor
{
  namespace
  {
    // Keeps every element in an experiment.
    class ExperimentConsumer : public Interfaces::IMSDataConsumer
    {
    public:
      explicit ExperimentConsumer(MSExperiment& e) : experiment_(e) {}
      // Moves the element in, so the reader's object is left moved-from.
      void consumeSpectrum(MSSpectrum& s) override { experiment_.addSpectrum(std::move(s)); }
      void consumeChromatogram(MSChromatogram& c) override { experiment_.addChromatogram(std::move(c)); }
      // The cap is 1 << 20 = 1048576: a file claiming ten million spectra reserves only that many,
      // and a larger run still grows as it is filled.
      void setExpectedSize(std::size_t spectra, std::size_t chromatograms) override
      {
        // Counts in files can be wrong; cap the reservation.
        experiment_.reserveSpaceSpectra(std::min<std::size_t>(spectra, 1u << 20));
        experiment_.reserveSpaceChromatograms(std::min<std::size_t>(chromatograms, 1u << 20));
      }
      void setExperimentalSettings(const ExperimentalSettings& settings) override
      {
        experiment_.setExperimentalSettings(settings);
      }

    private:
      MSExperiment& experiment_;
    };

    // Forwards to the real consumer and counts elements for the progress report.
    class ProgressConsumer : public Interfaces::IMSDataConsumer
    {
    public:
      ProgressConsumer(Interfaces::IMSDataConsumer* inner, const ProgressLogger& progress, std::string label)
        : inner_(inner), progress_(progress), label_(std::move(label))
      {
      }
      ~ProgressConsumer() override
      {
        // startProgress only runs in the first setExpectedSize, so a run that never reported a
        // size has nothing to end.
        if (started_) progress_.endProgress();
      }
      void consumeSpectrum(MSSpectrum& s) override
      {
        if (inner_) inner_->consumeSpectrum(s);
        // Elements are counted even with a null inner_, so progress works when only the count is
        // wanted.
        progress_.nextProgress();
      }
      bool takesPeakArrays() const override { return inner_ && inner_->takesPeakArrays(); }
      void consumeSpectrumArrays(MSSpectrum& s, SpectrumPeakArrays&& peaks) override
      {
        // inner_ is dereferenced unchecked; takesPeakArrays() above answers false when inner_ is
        // null.
        inner_->consumeSpectrumArrays(s, std::move(peaks));
        progress_.nextProgress();
      }
      void consumeChromatogram(MSChromatogram& c) override
      {
        if (inner_) inner_->consumeChromatogram(c);
        progress_.nextProgress();
      }
      void setExpectedSize(std::size_t spectra, std::size_t chromatograms) override
      {
        if (inner_) inner_->setExpectedSize(spectra, chromatograms);
        // Only the first size starts the bar, with spectra plus chromatograms as the total (500 +
        // 3 gives 503); later sizes reach only the inner consumer.
        if (!started_)
        {
          progress_.startProgress(0, static_cast<std::int64_t>(spectra + chromatograms), label_);
          started_ = true;
        }
      }
      void setExperimentalSettings(const ExperimentalSettings& settings) override
      {
        if (inner_) inner_->setExperimentalSettings(settings);
      }

    private:
      Interfaces::IMSDataConsumer* inner_;
      const ProgressLogger& progress_;
      std::string label_;
      bool started_ = false;
    };

    void checkReadable(const std::string& filename)
    {
      if (!std::filesystem::exists(filename))
      {
        throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
      }
      if (std::filesystem::is_directory(filename))
      {
        throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
      }
    }

    // The arrays are decoded on worker threads when the thread limit allows; every element is
    // delivered when this returns. After a failed parse, a failure of an element before it is
    // the one reported, as a parse in file order would.
    void parseDecodingInParallel(const std::string& filename, Internal::MzMLHandler& handler)
    {
      // With a budget of one thread everything is decoded on the parsing thread.
      handler.setParallelDecoding(ThreadBudget::threads() > 1);
      try
      {
        Internal::parseXMLFile(filename, handler);
      }
      catch (...)
      {
        // Pending elements are finished before the exception leaves, so earlier elements are still
        // delivered and the handler is destroyed with no decoding outstanding.
        handler.finishPending();
        throw;
      }
      handler.finishPending();
    }

    // Passes on what a reading of spectrum ranges in parallel has not delivered: it sent the run
    // settings, the spectrum list's size and the first spectra.
    class UnsentPart : public Interfaces::IMSDataConsumer
    {
    public:
      UnsentPart(Interfaces::IMSDataConsumer& inner, std::size_t spectra_sent)
        : inner_(inner), spectra_to_skip_(spectra_sent)
      {
      }
      void consumeSpectrum(MSSpectrum& s) override
      {
        // With spectra_sent 3, the first three spectra from the full parse are dropped and the
        // fourth is passed on, on both delivery paths.
        if (spectra_to_skip_ > 0) --spectra_to_skip_;
        else inner_.consumeSpectrum(s);
      }
      bool takesPeakArrays() const override { return inner_.takesPeakArrays(); }
      void consumeSpectrumArrays(MSSpectrum& s, SpectrumPeakArrays&& peaks) override
      {
        if (spectra_to_skip_ > 0) --spectra_to_skip_;
        else inner_.consumeSpectrumArrays(s, std::move(peaks));
      }
      void consumeChromatogram(MSChromatogram& c) override { inner_.consumeChromatogram(c); }
      void setExpectedSize(std::size_t spectra, std::size_t chromatograms) override
      {
        // The first size and settings were already sent by the ranged reader, so only later calls
        // are forwarded.
        if (size_sent_) inner_.setExpectedSize(spectra, chromatograms);
        size_sent_ = true;
      }
      void setExperimentalSettings(const ExperimentalSettings& settings) override
      {
        if (settings_sent_) inner_.setExperimentalSettings(settings);
        settings_sent_ = true;
      }

    private:
      Interfaces::IMSDataConsumer& inner_;
      std::size_t spectra_to_skip_;
      bool size_sent_ = false;
      bool settings_sent_ = false;
    };

    // The whole file into the consumer in file order. Indexed files are parsed in ranges (on
    // several threads when allowed); where that stops early, one pass reads the rest and reports
    // its fault.
    void readRun(const std::string& filename, const PeakFileOptions& options, Interfaces::IMSDataConsumer& consumer,
                 ExperimentalSettings* settings_out)
    {
      const auto ranges =
        Internal::readSpectrumRangesInParallel(filename, options, consumer, settings_out, ThreadBudget::threads());
      // Everything was delivered by ranges; no full parse is needed.
      if (ranges.complete) return;
      UnsentPart rest(consumer, ranges.spectra_sent);
      // When the ranged reader delivered nothing, the full parse goes straight to the consumer;
      // otherwise it goes through `rest` so nothing arrives twice.
      Internal::MzMLHandler handler(filename, options, ranges.used ? &rest : &consumer, settings_out);
      parseDecodingInParallel(filename, handler);
    }
  } // namespace

  void MzMLFile::load(const std::string& filename, MSExperiment& experiment) const
  {
    checkReadable(filename);
    experiment.clear(true);
    ExperimentConsumer collect(experiment);
    ProgressConsumer consumer(&collect, *this, "loading mzML file");
    readRun(filename, options_, consumer, nullptr);
    experiment.setLoadedFilePath(filename);
    experiment.updateRanges();
  }

  void MzMLFile::store(const std::string& filename, const MSExperiment& experiment) const
  {
    MzMLWriter writer(filename, options_);
    writer.setExperimentalSettings(experiment.getExperimentalSettings());
    // The size goes to the writer before any element is written.
    writer.setExpectedSize(experiment.size(), experiment.getNrChromatograms());
    // Processing records of the elements, each listed once.
    for (const auto& s : experiment)
    {
      for (const auto& record : s.getDataProcessing()) writer.addDataProcessing(record);
    }
    for (const auto& c : experiment.getChromatograms())
    {
      for (const auto& record : c.getDataProcessing()) writer.addDataProcessing(record);
    }
    // Spectra are written before chromatograms.
    for (const auto& s : experiment) writer.writeSpectrum(s);
    for (const auto& c : experiment.getChromatograms()) writer.writeChromatogram(c);
    writer.finish();
  }

  void MzMLFile::transform(const std::string& filename, Interfaces::IMSDataConsumer* consumer, bool, bool) const
  {
    checkReadable(filename);
    // consumer may be null; ProgressConsumer then only counts.
    ProgressConsumer counting(consumer, *this, "reading mzML file");
    readRun(filename, options_, counting, nullptr);
  }

  void MzMLFile::transform(const std::string& filename, Interfaces::IMSDataConsumer* consumer, MSExperiment& experiment,
                           bool, bool) const
  {
    checkReadable(filename);
    experiment.clear(true);
    ProgressConsumer counting(consumer, *this, "reading mzML file");
    // The elements go to the consumer; the experiment receives only the run settings and the file
    // path.
    readRun(filename, options_, counting, &experiment.getExperimentalSettings());
    experiment.setLoadedFilePath(filename);
  }

  std::map<unsigned, MzMLFile::SpectrumTypeCounts> MzMLFile::getCentroidInfo(const std::string& filename,
                                                                            std::size_t first_n_spectra) const
  {
    checkReadable(filename);
    std::map<unsigned, SpectrumTypeCounts> counts;
    PeakFileOptions options = options_;
    // Only spectrum metadata is needed for counting, so peak data and chromatograms are skipped.
    options.setFillData(false);
    options.setLoadChromatograms(false);
    Internal::MzMLHandler handler(filename, options, nullptr, nullptr);
    handler.setMetadataFilter([&counts, first_n_spectra](const MSSpectrum& s) {
      auto& c = counts[s.getMSLevel()];
      // The limit applies per MS level: with 100, level-2 spectra past the hundredth counted are
      // ignored while level 1 keeps counting. A limit of 0 counts all, and the whole file is
      // parsed either way.
      if (first_n_spectra == 0 || c.centroid + c.profile + c.unknown < first_n_spectra)
      {
        switch (s.getType())
        {
          case SpectrumSettings::SpectrumType::CENTROID: ++c.centroid; break;
          case SpectrumSettings::SpectrumType::PROFILE: ++c.profile; break;
          default: ++c.unknown; break;
        }
      }
      return false; // nothing needs decoding
    });
    Internal::parseXMLFile(filename, handler);
    return counts;
  }

  bool MzMLFile::isMzML(const std::string& filename)
  {
    // gzopen also reads uncompressed files, so both plain and gzip files are checked on their
    // first 4096 decompressed bytes.
    gzFile f = gzopen(filename.c_str(), "rb");
    if (!f) return false;
    char buf[4096];
    const int n = gzread(f, buf, sizeof(buf));
    gzclose(f);
    // An empty file or a read error (gzread returns -1) counts as not mzML.
    if (n <= 0) return false;
    const std::string head(buf, static_cast<std::size_t>(n));
    // A root tag that starts after the first 4096 bytes, for example behind a long comment, is not
    // found.
    return head.find("<mzML") != std::string::npos || head.find("<indexedmzML") != std::string::npos;
  }
} // namespace Zelvor
