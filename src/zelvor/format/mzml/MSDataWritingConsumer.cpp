#include <zelvor/format/mzml/MSDataWritingConsumer.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/mzml/MzMLWriter.h>
#include <zelvor/kernel/DataProcessing.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <condition_variable>
#include <deque>
#include <algorithm>
#include <exception>
#include <future>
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

  // Threads that encode elements (compression dominates); results come back through futures
  // that the ordered writer task waits for, so the file keeps the arrival order and the failure
  // raised is that of the earliest failing batch. A pool, not a loop: batches stream in while the
  // pool encodes, and each thread keeps its scratch buffers from batch to batch.
  class MSDataWritingConsumer::EncodePool
  {
  public:
    explicit EncodePool(unsigned threads)
    {
      for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run_(); });
    }
    ~EncodePool()
    {
      {
        std::lock_guard lock(mutex_);
        stopped_ = true;
      }
      data_.notify_all();
      for (auto& t : threads_) t.join();
    }

    void submit(std::function<void(MzMLWriter::Scratch&)> job)
    {
      {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
      }
      data_.notify_one();
    }

  private:
    void run_()
    {
      MzMLWriter::Scratch scratch;
      std::unique_lock lock(mutex_);
      for (;;)
      {
        data_.wait(lock, [this] { return !jobs_.empty() || stopped_; });
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job(scratch); // jobs report their own failures through their promise
        lock.lock();
      }
    }

    std::mutex mutex_;
    std::condition_variable data_;
    std::deque<std::function<void(MzMLWriter::Scratch&)>> jobs_;
    bool stopped_ = false;
    std::vector<std::thread> threads_;
  };

  MSDataWritingConsumer::MSDataWritingConsumer(const std::string& filename)
    : filename_(filename), uncaught_at_construction_(std::uncaught_exceptions())
  {
  }

  MSDataWritingConsumer::~MSDataWritingConsumer()
  {
    if (worker_ && (std::uncaught_exceptions() > uncaught_at_construction_ || failed_))
    {
      worker_.reset(); // the writer then removes its temporary file
      pool_.reset();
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
    worker_.reset();
    pool_.reset();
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
      // The thread budget (-threads): with one thread the worker encodes as well; otherwise
      // compression dominates encoding, and plain base64 needs no more than one encoder, which
      // leaves the cores to the parser, the disk output and the checksum.
      const unsigned limit = ThreadBudget::threads();
      if (limit > 1)
      {
        pool_ = std::make_unique<EncodePool>(options_.getCompression() ? std::clamp(limit / 2, 1u, 4u) : 1u);
      }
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

  namespace
  {
    // A batch is handed on at this many elements or data points, whichever comes first.
    constexpr std::size_t kBatchElements = 64;
    constexpr std::size_t kBatchPoints = 1 << 20;
  } // namespace

  void MSDataWritingConsumer::encode_(std::shared_ptr<MSSpectrum> spectrum, std::shared_ptr<MSChromatogram> chromatogram)
  {
    writer_();
    rethrowFailure_();
    const std::size_t index = spectrum ? spectra_enqueued_++ : chromatograms_enqueued_++;
    batch_points_ += spectrum ? spectrum->size() : chromatogram->size();
    batch_.push_back({std::move(spectrum), std::move(chromatogram), index});
    if (batch_.size() >= kBatchElements || batch_points_ >= kBatchPoints)
    {
      flushBatch_();
    }
  }

  void MSDataWritingConsumer::flushBatch_() const
  {
    if (batch_.empty()) return;
    MzMLWriter& writer = *writer_ptr_;
    auto items = std::make_shared<std::vector<BatchItem>>(std::move(batch_));
    batch_.clear();
    batch_points_ = 0;
    if (!pool_)
    {
      // One thread: the worker encodes and appends in order.
      worker_->post([items, scratch = std::make_shared<MzMLWriter::Scratch>()](MzMLWriter& w) {
        for (const BatchItem& item : *items)
        {
          w.append(item.spectrum ? w.encodeSpectrum(*item.spectrum, item.index, *scratch)
                                 : w.encodeChromatogram(*item.chromatogram, item.index, *scratch));
        }
      });
      return;
    }
    auto promise = std::make_shared<std::promise<std::vector<MzMLWriter::Encoded>>>();
    auto result = std::make_shared<std::future<std::vector<MzMLWriter::Encoded>>>(promise->get_future());
    pool_->submit([&writer, promise, items](MzMLWriter::Scratch& scratch) {
      try
      {
        std::vector<MzMLWriter::Encoded> encoded;
        encoded.reserve(items->size());
        for (const BatchItem& item : *items)
        {
          encoded.push_back(item.spectrum ? writer.encodeSpectrum(*item.spectrum, item.index, scratch)
                                          : writer.encodeChromatogram(*item.chromatogram, item.index, scratch));
        }
        promise->set_value(std::move(encoded));
      }
      catch (...)
      {
        promise->set_exception(std::current_exception());
      }
    });
    worker_->post([result](MzMLWriter& w) {
      for (MzMLWriter::Encoded& element : result->get()) w.append(std::move(element));
    });
  }

  void MSDataWritingConsumer::post_(std::function<void(MzMLWriter&)> task)
  {
    writer_();
    rethrowFailure_();
    flushBatch_();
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
      encode_(std::make_shared<MSSpectrum>(std::move(spectrum)), nullptr);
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
      encode_(nullptr, std::make_shared<MSChromatogram>(std::move(chromatogram)));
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
      flushBatch_();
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
    flushBatch_();
    if (worker_) worker_->drain();
    return writer_ptr_ ? writer_ptr_->spectraWritten() : 0;
  }
  std::size_t MSDataWritingConsumer::getNrChromatogramsWritten() const
  {
    flushBatch_();
    if (worker_) worker_->drain();
    return writer_ptr_ ? writer_ptr_->chromatogramsWritten() : 0;
  }
} // namespace Zelvor
