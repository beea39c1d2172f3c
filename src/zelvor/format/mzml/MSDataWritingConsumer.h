// A consumer that writes spectra and chromatograms to mzML as they arrive and finishes the
// file (lists, index, checksum, rename to the final name) when destroyed or on finish().
// Subclasses may change each element in processSpectrum_ / processChromatogram_ first (on the
// caller's thread); encoding and writing then run on a worker thread, in arrival order.
// When destroyed during stack unwinding (a failed run) nothing is left under the final name.
#pragma once

#include <zelvor/format/PeakFileOptions.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace Zelvor
{
  class DataProcessing;
  class MzMLWriter;

  class MSDataWritingConsumer : public Interfaces::IMSDataConsumer
  {
  public:
    explicit MSDataWritingConsumer(const std::string& filename);
    ~MSDataWritingConsumer() override;

    void consumeSpectrum(MSSpectrum& spectrum) override;
    void consumeChromatogram(MSChromatogram& chromatogram) override;
    void setExpectedSize(std::size_t expected_spectra, std::size_t expected_chromatograms) override;
    void setExperimentalSettings(const ExperimentalSettings& settings) override;

    // Added to every element written from now on (listed in the file header).
    virtual void addDataProcessing(const DataProcessing& record);

    // Writer options; changes take effect only before the first element arrives.
    PeakFileOptions& getOptions() { return options_; }
    const PeakFileOptions& getOptions() const { return options_; }
    void setOptions(const PeakFileOptions& options) { options_ = options; }

    // Completes the file now (errors surface as exceptions here, not in the destructor).
    void finish();

    std::size_t getNrSpectraWritten() const;
    std::size_t getNrChromatogramsWritten() const;

  protected:
    virtual void processSpectrum_(MSSpectrum& spectrum) = 0;
    virtual void processChromatogram_(MSChromatogram& chromatogram) = 0;

  private:
    class Worker;
    class EncodePool;
    // Collects elements into a batch; full batches are encoded on the pool and appended in arrival
    // order on the worker. Batching keeps the hand-offs between threads few per element.
    void encode_(std::shared_ptr<MSSpectrum> spectrum, std::shared_ptr<MSChromatogram> chromatogram);
    // Hands the collected batch to the pool and the worker.
    void flushBatch_() const;
    // Runs `task` on the worker (after everything queued before it).
    void post_(std::function<void(MzMLWriter&)> task);
    void rethrowFailure_();
    MzMLWriter& writer_();
    std::unique_ptr<Worker> worker_;
    std::string filename_;
    PeakFileOptions options_;
    std::unique_ptr<MzMLWriter> writer_ptr_;
    std::unique_ptr<ExperimentalSettings> settings_;
    std::size_t expected_spectra_ = 0;
    std::size_t expected_chromatograms_ = 0;
    std::vector<std::shared_ptr<const DataProcessing>> processing_;
    int uncaught_at_construction_;
    bool failed_ = false;
    bool chromatogram_seen_ = false;
    std::size_t spectra_enqueued_ = 0;
    std::size_t chromatograms_enqueued_ = 0;
    std::unique_ptr<EncodePool> pool_;
    struct BatchItem
    {
      std::shared_ptr<MSSpectrum> spectrum;
      std::shared_ptr<MSChromatogram> chromatogram;
      std::size_t index;
    };
    mutable std::vector<BatchItem> batch_;
    mutable std::size_t batch_points_ = 0;
  };

  // Writes every element unchanged.
  class PlainMSDataWritingConsumer : public MSDataWritingConsumer
  {
  public:
    using MSDataWritingConsumer::MSDataWritingConsumer;

  protected:
    void processSpectrum_(MSSpectrum&) override {}
    void processChromatogram_(MSChromatogram&) override {}
  };

  // Accepts everything and writes nothing (no file is created).
  class NoopMSDataWritingConsumer : public Interfaces::IMSDataConsumer
  {
  public:
    explicit NoopMSDataWritingConsumer(const std::string& = std::string()) {}
    void consumeSpectrum(MSSpectrum&) override {}
    void consumeChromatogram(MSChromatogram&) override {}
    void setExpectedSize(std::size_t, std::size_t) override {}
    void setExperimentalSettings(const ExperimentalSettings&) override {}
    void addDataProcessing(const DataProcessing&) {}
  };
} // namespace Zelvor
