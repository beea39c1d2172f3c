/*
 * Turns each consumed chromatogram into parallel retention time and intensity arrays and hands
 * them, with its native ID and its precursor and product m/z, to a TraceParquetWriter. The file is
 * committed by finalize(), or by destruction outside stack unwinding.
 */
#include <zelvor/format/parquet/MSChromatogramParquetConsumer.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/parquet/TraceParquetWriter.h>
#include <zelvor/kernel/MSChromatogram.h>

#include <exception>

namespace Zelvor
{
  // Records how many exceptions are in flight at construction, so the destructor can tell whether
  // it runs during unwinding that began later.
  MSChromatogramParquetConsumer::MSChromatogramParquetConsumer(const std::string& filename, std::uint64_t run_id,
                                                               const std::string& run_name,
                                                               const Glimra::LightTargetedExperiment& transitions)
    : writer_(std::make_unique<TraceParquetWriter>(filename, run_id, run_name, transitions, "retention_time_array")),
      uncaught_at_construction_(std::uncaught_exceptions())
  {
  }

  MSChromatogramParquetConsumer::~MSChromatogramParquetConsumer()
  {
    if (std::uncaught_exceptions() > uncaught_at_construction_) return; // the writer drops its temporary
    // Errors from finalize() are swallowed because a destructor must not throw.
    try
    {
      finalize();
    }
    catch (...)
    {
    }
  }

  void MSChromatogramParquetConsumer::consumeSpectrum(MSSpectrum&)
  {
    throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                     "Parquet chromatogram files (.xic) hold chromatograms only, not spectra.");
  }

  void MSChromatogramParquetConsumer::consumeChromatogram(MSChromatogram& chromatogram)
  {
    std::vector<double> rt;
    std::vector<double> intensity;
    // Both arrays get one entry per peak, in peak order.
    rt.reserve(chromatogram.size());
    intensity.reserve(chromatogram.size());
    for (const auto& peak : chromatogram)
    {
      rt.push_back(peak.getRT());
      intensity.push_back(peak.getIntensity());
    }
    try
    {
      writer_->add(chromatogram.getNativeID(), chromatogram.getPrecursor().getMZ(), chromatogram.getProduct().getMZ(),
                   std::nullopt, rt, intensity);
    }
    catch (...)
    {
      // The writer's pending output is discarded before the error propagates to the caller.
      writer_->discard();
      throw;
    }
  }

  void MSChromatogramParquetConsumer::finalize() { writer_->finalize(); }
} // namespace Zelvor
