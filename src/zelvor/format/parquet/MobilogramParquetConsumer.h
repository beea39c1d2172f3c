// Writes per-transition ion mobilograms of one DIA run into a Parquet file (".xim"); columns in
// TraceParquetWriter.h with the axis "ion_mobility_array" and the retention time of the peak
// group the mobilogram was taken at. The file appears under its name when finalize() completes,
// or when the consumer is destroyed outside of stack unwinding.
#pragma once

#include <zelvor/kernel/LightTargetedExperiment.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  class TraceParquetWriter;

  class MobilogramParquetConsumer
  {
  public:
    MobilogramParquetConsumer(const std::string& filename, std::uint64_t run_id, const std::string& run_name,
                              const Glimra::LightTargetedExperiment& transitions);
    ~MobilogramParquetConsumer();
    MobilogramParquetConsumer(const MobilogramParquetConsumer&) = delete;
    MobilogramParquetConsumer& operator=(const MobilogramParquetConsumer&) = delete;

    // A hint only; the file holds as many mobilograms as are consumed.
    void setExpectedSize(std::size_t expected_mobilograms);
    // Throws IllegalArgument when the arrays differ in length.
    void consumeMobilogram(const std::string& native_id, double precursor_mz, double product_mz, double retention_time,
                           const std::vector<double>& ion_mobility, const std::vector<double>& intensity);
    void finalize();

  private:
    std::unique_ptr<TraceParquetWriter> writer_;
    int uncaught_at_construction_;
  };
} // namespace Zelvor
