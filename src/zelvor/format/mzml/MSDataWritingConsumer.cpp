#include <zelvor/format/mzml/MSDataWritingConsumer.h>

#include <zelvor/format/mzml/MzMLWriter.h>
#if __has_include(<zelvor/kernel/DataProcessing.h>)
#include <zelvor/kernel/DataProcessing.h>
#define ZELVOR_HAVE_DATA_PROCESSING 1
#endif
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <exception>

namespace Zelvor
{
  MSDataWritingConsumer::MSDataWritingConsumer(const std::string& filename)
    : filename_(filename), uncaught_at_construction_(std::uncaught_exceptions())
  {
  }

  MSDataWritingConsumer::~MSDataWritingConsumer()
  {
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
    }
    return *writer_ptr_;
  }

  void MSDataWritingConsumer::consumeSpectrum(MSSpectrum& spectrum)
  {
    try
    {
      processSpectrum_(spectrum);
      for (const auto& p : processing_) spectrum.getDataProcessing().push_back(p);
      writer_().writeSpectrum(spectrum);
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
      processChromatogram_(chromatogram);
      for (const auto& p : processing_) chromatogram.getDataProcessing().push_back(p);
      writer_().writeChromatogram(chromatogram);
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
    if (writer_ptr_) writer_ptr_->setExpectedSize(expected_spectra, expected_chromatograms);
  }

  void MSDataWritingConsumer::setExperimentalSettings(const ExperimentalSettings& settings)
  {
    settings_ = std::make_unique<ExperimentalSettings>(settings);
    if (writer_ptr_) writer_ptr_->setExperimentalSettings(settings);
  }

  void MSDataWritingConsumer::addDataProcessing(const DataProcessing& record)
  {
#ifdef ZELVOR_HAVE_DATA_PROCESSING
    auto shared = std::make_shared<const DataProcessing>(record);
    processing_.push_back(shared);
    if (writer_ptr_) writer_ptr_->addDataProcessing(shared);
#else
    (void)record;
#endif
  }

  void MSDataWritingConsumer::finish()
  {
    if (failed_) return;
    try
    {
      MzMLWriter& w = writer_();
      if (!w.finished()) w.finish();
    }
    catch (...)
    {
      failed_ = true;
      throw;
    }
  }

  std::size_t MSDataWritingConsumer::getNrSpectraWritten() const { return writer_ptr_ ? writer_ptr_->spectraWritten() : 0; }
  std::size_t MSDataWritingConsumer::getNrChromatogramsWritten() const
  {
    return writer_ptr_ ? writer_ptr_->chromatogramsWritten() : 0;
  }
} // namespace Zelvor
