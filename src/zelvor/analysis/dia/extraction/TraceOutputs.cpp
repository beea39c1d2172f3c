/*
 * Builds the per-run writers for chromatograms and mobilograms and picks the format from the type
 * that `FileHandler` reads off the path. A chromatogram writer always exists: a no-op one for an
 * empty path, sqMass, XIC Parquet, or mzML for any other type. A mobilogram writer is either null
 * or XIM Parquet. After writing, `finishChromatograms` must be called on the chromatogram writer
 * to complete its file.
 */
#include <zelvor/analysis/dia/extraction/TraceOutputs.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/format/mzml/MSDataWritingConsumer.h>
#include <zelvor/format/parquet/MSChromatogramParquetConsumer.h>
#include <zelvor/format/parquet/MobilogramParquetConsumer.h>
#include <zelvor/format/sqmass/MSDataSqlConsumer.h>
#include <zelvor/kernel/DataProcessing.h>
#include <zelvor/kernel/ExperimentalSettings.h>

namespace Zelvor
{
  std::unique_ptr<Interfaces::IMSDataConsumer> TraceOutputs::chromatogramWriter(
    const std::string& path, const std::shared_ptr<ExperimentalSettings>& settings,
    const Glimra::LightTargetedExperiment& library, std::uint64_t run_id, const std::string& run_name,
    const DataProcessing& processing)
  {
    // Returning a writer that writes nothing lets callers send chromatograms without checking
    // whether output was requested.
    if (path.empty()) return std::make_unique<NoopMSDataWritingConsumer>("");
    const FileTypes::Type type = FileHandler::getType(path);
    if (type == FileTypes::SQMASS)
    {
      // The sqMass writer gets neither the run's settings, the processing entry nor an expected
      // size.
      return std::make_unique<MSDataSqlConsumer>(path, run_id, 500, false, true, 0.0001);
    }
    if (type == FileTypes::XIC)
    {
      auto consumer = std::make_unique<MSChromatogramParquetConsumer>(path, run_id, run_name, library);
      // The expected size is zero spectra and one chromatogram per library transition.
      consumer->setExpectedSize(0, library.getTransitions().size());
      return consumer;
    }
    // Every type other than sqMass and XIC, unknown ones included, is written as mzML.
    auto consumer = std::make_unique<PlainMSDataWritingConsumer>(path);
    consumer->setExpectedSize(0, library.getTransitions().size());
    if (settings) consumer->setExperimentalSettings(*settings);
    consumer->getOptions().setWriteIndex(true);
    consumer->addDataProcessing(processing);
    // m/z and time use linear numpress with `linear_mass_accuracy` 0.05, intensities use SLOF, and
    // compression is enabled on top.
    NumpressConfig mass_time;
    mass_time.scheme = NumpressConfig::Scheme::LINEAR;
    mass_time.linear_mass_accuracy = 0.05;
    NumpressConfig intensity;
    intensity.scheme = NumpressConfig::Scheme::SLOF;
    consumer->getOptions().setNumpressConfigurationMassTime(mass_time);
    consumer->getOptions().setNumpressConfigurationIntensity(intensity);
    consumer->getOptions().setCompression(true);
    return consumer;
  }

  void TraceOutputs::finishChromatograms(Interfaces::IMSDataConsumer& writer)
  {
    // This dispatches on the writer's dynamic type, trying sqMass first, then mzML, then XIC.
    // Writers of any other type are left as they are.
    if (auto* sql = dynamic_cast<MSDataSqlConsumer*>(&writer)) sql->finish();
    else if (auto* mzml = dynamic_cast<MSDataWritingConsumer*>(&writer)) mzml->finish();
    else if (auto* xic = dynamic_cast<MSChromatogramParquetConsumer*>(&writer)) xic->finalize();
  }

  std::unique_ptr<MobilogramParquetConsumer> TraceOutputs::mobilogramWriter(const std::string& path,
                                                                            const Glimra::LightTargetedExperiment& library,
                                                                            std::uint64_t run_id,
                                                                            const std::string& run_name)
  {
    // Unlike the chromatogram writer, this returns null for an empty path, so callers must check
    // before use.
    if (path.empty()) return nullptr;
    const FileTypes::Type type = FileHandler::getType(path);
    // Any type but XIM is rejected rather than falling back to another format.
    if (type != FileTypes::XIM)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Unsupported mobilogram output type: " + FileTypes::typeToName(type));
    }
    auto consumer = std::make_unique<MobilogramParquetConsumer>(path, run_id, run_name, library);
    // The expected size is one mobilogram per library transition.
    consumer->setExpectedSize(library.getTransitions().size());
    return consumer;
  }
} // namespace Zelvor
