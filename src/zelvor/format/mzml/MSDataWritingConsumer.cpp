#include <zelvor/format/mzml/MSDataWritingConsumer.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/mzml/MzMLWriter.h>
#include <zelvor/kernel/DataProcessing.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace Zelvor
{
  // One thread that encodes and writes the queued elements; a bounded queue keeps memory flat.
  class MSDataWritingConsumer::Worker
  {
  public:
    explicit Worker(MzMLWriter& writer) : writer_(writer), thread_([this] { run_(); }) {}
    ~Worker() { stop(); }

    void post(std::function<void(MzMLWriter&)> task)
    {
      std::unique_lock lock(mutex_);
      space_.wait(lock, [this] { return queue_.size() < kMaxQueued || error_; });
      if (error_) return; // reported by failure()
      queue_.push_back(std::move(task));
      data_.notify_one();
    }

    // Waits until the queue is done.
    void drain()
    {
      std::unique_lock lock(mutex_);
      space_.wait(lock, [this] { return (queue_.empty() && !busy_) || error_; });
    }

    std::exception_ptr failure()
    {
      std::lock_guard lock(mutex_);
      return error_;
    }

    void stop()
    {
      {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
      }
      data_.notify_all();
      if (thread_.joinable()) thread_.join();
    }

  private:
    static constexpr std::size_t kMaxQueued = 16;

    void run_()
    {
      std::unique_lock lock(mutex_);
      for (;;)
      {
        data_.wait(lock, [this] { return !queue_.empty() || stopped_; });
        if (queue_.empty()) return;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        std::exception_ptr error;
        try
        {
          if (!error_) task(writer_);
        }
        catch (...)
        {
          error = std::current_exception();
        }
        lock.lock();
        busy_ = false;
        if (error && !error_) error_ = error;
        if (error_) queue_.clear();
        space_.notify_all();
      }
    }

    MzMLWriter& writer_;
    std::mutex mutex_;
    std::condition_variable data_, space_;
    std::deque<std::function<void(MzMLWriter&)>> queue_;
    bool busy_ = false;
    bool stopped_ = false;
    std::exception_ptr error_;
    std::thread thread_;
  };

  MSDataWritingConsumer::MSDataWritingConsumer(const std::string& filename)
    : filename_(filename), uncaught_at_construction_(std::uncaught_exceptions())
  {
  }

  MSDataWritingConsumer::~MSDataWritingConsumer()
  {
    if (worker_ && (std::uncaught_exceptions() > uncaught_at_construction_ || failed_))
    {
      worker_->stop(); // the writer then removes its temporary file
      return;
    }
    // Finishing during unwinding would publish a partial run: the writer removes its temporary instead.
    if (!writer_ptr_ && failed_) return;
    if (std::uncaught_exceptions() > uncaught_at_construction_ || failed_) return;
    try
    {
      finish();
    }
    catch (...)
    {
      // Destructors must not throw; the temporary file is removed by the writer.
    }
  }

  MzMLWriter& MSDataWritingConsumer::writer_()
  {
    if (!writer_ptr_)
    {
      writer_ptr_ = std::make_unique<MzMLWriter>(filename_, options_);
      if (settings_) writer_ptr_->setExperimentalSettings(*settings_);
      writer_ptr_->setExpectedSize(expected_spectra_, expected_chromatograms_);
      for (const auto& p : processing_) writer_ptr_->addDataProcessing(p);
      worker_ = std::make_unique<Worker>(*writer_ptr_);
    }
    return *writer_ptr_;
  }

  void MSDataWritingConsumer::rethrowFailure_()
  {
    if (worker_)
    {
      if (auto error = worker_->failure())
      {
        failed_ = true;
        std::rethrow_exception(error);
      }
    }
  }

  void MSDataWritingConsumer::post_(std::function<void(MzMLWriter&)> task)
  {
    writer_();
    rethrowFailure_();
    worker_->post(std::move(task));
  }

  void MSDataWritingConsumer::consumeSpectrum(MSSpectrum& spectrum)
  {
    try
    {
      if (chromatogram_seen_)
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "mzML: spectra must be written before chromatograms (" + filename_ + ")");
      }
      processSpectrum_(spectrum);
      for (const auto& p : processing_) spectrum.getDataProcessing().push_back(p);
      // The reader discards the element after this call: hand it over without a copy.
      post_([s = std::move(spectrum)](MzMLWriter& w) { w.writeSpectrum(s); });
    }
    catch (...)
    {
      failed_ = true;
      throw;
    }
  }

  void MSDataWritingConsumer::consumeChromatogram(MSChromatogram& chromatogram)
  {
    try
    {
      chromatogram_seen_ = true;
      processChromatogram_(chromatogram);
      for (const auto& p : processing_) chromatogram.getDataProcessing().push_back(p);
      post_([c = std::move(chromatogram)](MzMLWriter& w) { w.writeChromatogram(c); });
    }
    catch (...)
    {
      failed_ = true;
      throw;
    }
  }

  void MSDataWritingConsumer::setExpectedSize(std::size_t expected_spectra, std::size_t expected_chromatograms)
  {
    expected_spectra_ = expected_spectra;
    expected_chromatograms_ = expected_chromatograms;
    if (writer_ptr_) post_([expected_spectra, expected_chromatograms](MzMLWriter& w) { w.setExpectedSize(expected_spectra, expected_chromatograms); });
  }

  void MSDataWritingConsumer::setExperimentalSettings(const ExperimentalSettings& settings)
  {
    settings_ = std::make_unique<ExperimentalSettings>(settings);
    if (writer_ptr_) post_([settings](MzMLWriter& w) { w.setExperimentalSettings(settings); });
  }

  void MSDataWritingConsumer::addDataProcessing(const DataProcessing& record)
  {
    auto shared = std::make_shared<const DataProcessing>(record);
    processing_.push_back(shared);
    if (writer_ptr_) post_([shared](MzMLWriter& w) { w.addDataProcessing(shared); });
  }

  void MSDataWritingConsumer::finish()
  {
    if (failed_) return;
    try
    {
      MzMLWriter& w = writer_();
      worker_->drain();
      rethrowFailure_();
      worker_->stop();
      if (!w.finished()) w.finish();
    }
    catch (...)
    {
      failed_ = true;
      throw;
    }
  }

  std::size_t MSDataWritingConsumer::getNrSpectraWritten() const
  {
    if (worker_) worker_->drain();
    return writer_ptr_ ? writer_ptr_->spectraWritten() : 0;
  }
  std::size_t MSDataWritingConsumer::getNrChromatogramsWritten() const
  {
    if (worker_) worker_->drain();
    return writer_ptr_ ? writer_ptr_->chromatogramsWritten() : 0;
  }
} // namespace Zelvor
