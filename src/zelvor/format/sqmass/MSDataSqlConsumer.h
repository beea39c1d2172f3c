// A consumer that writes spectra and chromatograms into an sqMass file (see SqMassFile),
// in transactions of `buffer_size` elements. The file appears under its final name only when
// finish() succeeds; a consumer destroyed without finish() leaves nothing behind.
#pragma once

#include <zelvor/format/sqmass/SqMassFile.h>
#include <zelvor/kernel/IMSDataConsumer.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Zelvor
{
  class SqMassWriter;

  class MSDataSqlConsumer : public Interfaces::IMSDataConsumer
  {
  public:
    // lossy_compression: numpress (linear for m/z and time with `linear_mass_acc`, slof for intensities).
    MSDataSqlConsumer(const std::string& filename, std::uint64_t run_id = 0, int buffer_size = 500,
                      bool full_meta = true, bool lossy_compression = false, double linear_mass_acc = 1e-4);
    ~MSDataSqlConsumer() override;

    void consumeSpectrum(MSSpectrum& spectrum) override;
    void consumeChromatogram(MSChromatogram& chromatogram) override;
    void setExpectedSize(std::size_t, std::size_t) override {}
    void setExperimentalSettings(const ExperimentalSettings& settings) override;

    // Writes what is buffered, closes and renames the file. Errors surface here (UnableToCreateFile
    // with the cause); call it on the success path.
    void finish();

  private:
    std::unique_ptr<SqMassWriter> writer_;
    bool failed_ = false;
  };
} // namespace Zelvor
