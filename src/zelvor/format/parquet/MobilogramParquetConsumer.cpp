#include <zelvor/format/parquet/MobilogramParquetConsumer.h>

#include <zelvor/format/parquet/TraceParquetWriter.h>

#include <exception>

namespace Zelvor
{
  MobilogramParquetConsumer::MobilogramParquetConsumer(const std::string& filename, std::uint64_t run_id,
                                                       const std::string& run_name,
                                                       const Glimra::LightTargetedExperiment& transitions)
    : writer_(std::make_unique<TraceParquetWriter>(filename, run_id, run_name, transitions, "ion_mobility_array")),
      uncaught_at_construction_(std::uncaught_exceptions())
  {
  }

  MobilogramParquetConsumer::~MobilogramParquetConsumer()
  {
    if (std::uncaught_exceptions() > uncaught_at_construction_) return; // the writer drops its temporary
    try
    {
      finalize();
    }
    catch (...)
    {
    }
  }

  void MobilogramParquetConsumer::setExpectedSize(std::size_t) {}

  void MobilogramParquetConsumer::consumeMobilogram(const std::string& native_id, double precursor_mz,
                                                    double product_mz, double retention_time,
                                                    const std::vector<double>& ion_mobility,
                                                    const std::vector<double>& intensity)
  {
    try
    {
      writer_->add(native_id, precursor_mz, product_mz, retention_time, ion_mobility, intensity);
    }
    catch (...)
    {
      writer_->discard();
      throw;
    }
  }

  void MobilogramParquetConsumer::finalize() { writer_->finalize(); }
} // namespace Zelvor
