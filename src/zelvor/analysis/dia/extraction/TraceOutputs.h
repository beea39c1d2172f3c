// The per-run trace outputs of an extraction: chromatograms (sqMass, XIC Parquet or indexed,
// numpress-compressed mzML) and mobilograms (XIM Parquet), chosen by the file's type.
#pragma once

#include <zelvor/kernel/LightTargetedExperiment.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Zelvor
{
  class DataProcessing;
  class ExperimentalSettings;
  class MobilogramParquetConsumer;
  namespace Interfaces
  {
    class IMSDataConsumer;
  }

  namespace TraceOutputs
  {
    // A writer of the chromatograms to `path`, or one that writes nothing for an empty path. An
    // mzML file carries the run's settings and `processing`.
    std::unique_ptr<Interfaces::IMSDataConsumer> chromatogramWriter(const std::string& path,
                                                                    const std::shared_ptr<ExperimentalSettings>& settings,
                                                                    const Glimra::LightTargetedExperiment& library,
                                                                    std::uint64_t run_id, const std::string& run_name,
                                                                    const DataProcessing& processing);
    // Completes the file a chromatogram writer writes: it appears under its name only then.
    void finishChromatograms(Interfaces::IMSDataConsumer& writer);

    // A writer of the mobilograms to `path` (XIM only, else InvalidParameter); null for an empty path.
    std::unique_ptr<MobilogramParquetConsumer> mobilogramWriter(const std::string& path,
                                                                const Glimra::LightTargetedExperiment& library,
                                                                std::uint64_t run_id, const std::string& run_name);
  } // namespace TraceOutputs
} // namespace Zelvor
