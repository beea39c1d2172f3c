// Streams per-transition traces (chromatograms over retention time, mobilograms over ion
// mobility) of one DIA run into a Parquet file; the base of the ".xic" and ".xim" writers.
// One row per trace, columns in order:
//   run_id int64, run_name string, native_id string, precursor_id string (the transition's
//   compound in the library; null for traces that are not library transitions), decoy bool
//   (null likewise), precursor_mz double, product_mz double, retention_time double (null for
//   chromatograms), <axis> list<double> (retention_time_array or ion_mobility_array),
//   intensity_array list<float>.
// The file appears under its name only when finalize() completes.
#pragma once

#include <zelvor/kernel/LightTargetedExperiment.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zelvor
{
  class TraceParquetWriter
  {
  public:
    // axis_column: "retention_time_array" or "ion_mobility_array".
    TraceParquetWriter(const std::string& path, std::uint64_t run_id, const std::string& run_name,
                       const Glimra::LightTargetedExperiment& transitions, const std::string& axis_column);
    ~TraceParquetWriter();
    TraceParquetWriter(const TraceParquetWriter&) = delete;
    TraceParquetWriter& operator=(const TraceParquetWriter&) = delete;

    // Throws IllegalArgument when the two arrays differ in length, Precondition after finalize().
    void add(const std::string& native_id, double precursor_mz, double product_mz, std::optional<double> retention_time,
             const std::vector<double>& axis, const std::vector<double>& intensity);
    // Writes what is buffered and renames the file into place; later calls do nothing.
    void finalize();
    // Abandons the file.
    void discard() noexcept;
    bool finalized() const;
    std::int64_t tracesWritten() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };
} // namespace Zelvor
