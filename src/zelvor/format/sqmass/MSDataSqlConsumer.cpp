/*
 * Feeds spectra and chromatograms arriving through the consumer interface into an SqMassWriter
 * built from the compression options. failed_ records any write or finish that threw, and finish()
 * then skips the writer's finish, so a run that broke off is never committed under the final name.
 */
#include <zelvor/format/sqmass/MSDataSqlConsumer.h>

#include <zelvor/format/sqmass/SqMassWriter.h>
#include <zelvor/kernel/ExperimentalSettings.h>

#include <exception>

namespace Zelvor
{
  MSDataSqlConsumer::MSDataSqlConsumer(const std::string& filename, std::uint64_t run_id, int buffer_size, bool full_meta,
                                       bool lossy_compression, double linear_mass_acc)
  {
    SqMassFile::Config config;
    config.use_lossy_numpress = lossy_compression;
    config.linear_fp_mass_acc = linear_mass_acc;
    config.write_full_meta = full_meta;
    writer_ = std::make_unique<SqMassWriter>(filename, run_id, config, buffer_size);
  }

  // Without finish() the writer drops its temporary: a run that did not complete leaves no file.
  MSDataSqlConsumer::~MSDataSqlConsumer() = default;

  void MSDataSqlConsumer::consumeSpectrum(MSSpectrum& spectrum)
  {
    try
    {
      writer_->writeSpectrum(spectrum);
    }
    catch (...)
    {
      failed_ = true;
      throw;
    }
  }

  void MSDataSqlConsumer::consumeChromatogram(MSChromatogram& chromatogram)
  {
    try
    {
      writer_->writeChromatogram(chromatogram);
    }
    catch (...)
    {
      failed_ = true;
      throw;
    }
  }

  void MSDataSqlConsumer::setExperimentalSettings(const ExperimentalSettings& settings)
  {
    writer_->setRunName(settings.getRunID());
  }

  void MSDataSqlConsumer::finish()
  {
    // After a failed write or a failed earlier finish, returning here leaves the writer
    // unfinished, so its partial output is not committed.
    if (failed_) return;
    try
    {
      writer_->finish();
    }
    catch (...)
    {
      failed_ = true;
      throw;
    }
  }
} // namespace Zelvor
