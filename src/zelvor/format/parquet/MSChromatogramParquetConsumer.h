// Writes the extracted chromatograms of one DIA run into a Parquet file (".xic"); columns in
// TraceParquetWriter.h with the axis "retention_time_array". The file holds chromatograms
// only: a spectrum is refused with IllegalArgument. The file appears under its name when
// finalize() completes, or when the consumer is destroyed outside of stack unwinding.
#pragma once

#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/kernel/IMSDataConsumer.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Zelvor
{
  class TraceParquetWriter;

  class MSChromatogramParquetConsumer : public Interfaces::IMSDataConsumer
  {
  public:
    MSChromatogramParquetConsumer(const std::string& filename, std::uint64_t run_id, const std::string& run_name,
                                  const Glimra::LightTargetedExperiment& transitions);
    ~MSChromatogramParquetConsumer() override;

    void consumeSpectrum(MSSpectrum& spectrum) override;
    void consumeChromatogram(MSChromatogram& chromatogram) override;
    void setExpectedSize(std::size_t, std::size_t) override {}
    void setExperimentalSettings(const ExperimentalSettings&) override {}

    void finalize();

  private:
    std::unique_ptr<TraceParquetWriter> writer_;
    int uncaught_at_construction_;
  };
} // namespace Zelvor
