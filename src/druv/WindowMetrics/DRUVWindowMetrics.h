// WindowMetrics: acquisition quality of DIA runs, per run and per isolation window.
// Every spectrum is reduced to a SpectrumSummary while the run is read; finalizeRun_ turns
// the summaries into RunMetrics, from which the two tables and the mzQC document are written.
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/kernel/AcquisitionMetrics.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace Zelvor
{
  class AtomicFileWriter;
  class ExperimentalSettings;
  class MSSpectrum;
  class MetaInfoInterface;

  namespace WindowMetricsTypes
  {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

    enum class TicSource
    {
      AUTO = 0,
      FILE = 1,
      COMPUTED = 2
    };

    enum class IonMobilityMode
    {
      AUTO = 0,
      FAIMS = 1,
      NONE = 2
    };

    struct SpectrumSummary
    {
      double rt = 0.0;
      std::uint32_t ms_level = 0;
      double tic = 0.0;
      std::uint64_t peak_count = 0;
      double resolving_power = NaN;
      bool has_isolation_window = false;
      double precursor_mz = NaN;
      double target_mz = 0.0;
      double lower_offset = 0.0;
      double upper_offset = 0.0;
      double faims_cv = NaN;
      double im_lower = NaN;
      double im_upper = NaN;
      bool single_im_scan = false;
      bool im_array_without_range = false;
      std::uint64_t precursor_count = 0;
    };

    struct RunAccumulator
    {
      TicSource tic_source = TicSource::AUTO;
      bool nonzero_peaks = false;
      IonMobilityMode ion_mobility = IonMobilityMode::AUTO;
      std::vector<SpectrumSummary> spectra;
      std::string instrument_name;
      std::string serial_number;
      std::string start_time_stamp;
    };

    using Zelvor::GroupStatistics;
    using Zelvor::IsolationWindowStats;
    using Zelvor::RunMetrics;

    using SummaryRefs = std::vector<std::reference_wrapper<const SpectrumSummary>>;

    // Statistics of a group ordered by retention time.
    GroupStatistics computeGroupStatistics(const SummaryRefs& members);
    double medianOfFinite(std::vector<double> values);
    bool approximatelyEqual(double a, double b);
    double metaValueAsDouble(const MetaInfoInterface& object, const std::string& key);
    double sumIntensities(const MSSpectrum& spectrum);

    // Table cells.
    std::string textCell(const std::string& text);
    std::string doubleCell(double value);
    std::string integerCell(double value);
    void writeTsvRow(std::ostream& out, const std::vector<std::string>& cells);
  } // namespace WindowMetricsTypes

  class DRUVWindowMetrics : public DRUVBase
  {
  public:
    DRUVWindowMetrics();

  protected:
    void registerToolOptions_() override;
    ExitCodes main_(int argc, const char** argv) override;

  private:
    // Reads one run (streamed for mzML) into its metrics; `settings` holds the reading options.
    WindowMetricsTypes::RunMetrics readRun_(const std::string& path, const WindowMetricsTypes::RunAccumulator& settings,
                                            bool with_sha1) const;
    // The warnings about a run that may not be DIA data or whose metrics need care.
    static void warnAboutRun_(const WindowMetricsTypes::RunMetrics& run, const std::string& path,
                              WindowMetricsTypes::IonMobilityMode ion_mobility);

  public:
    // The steps of a run, public so that they can be driven one by one.
    static void readExperimentalSettings_(WindowMetricsTypes::RunAccumulator& accumulator,
                                          const ExperimentalSettings& settings);
    static void summarizeSpectrum_(WindowMetricsTypes::RunAccumulator& accumulator, const MSSpectrum& spectrum);
    static WindowMetricsTypes::RunMetrics finalizeRun_(const WindowMetricsTypes::RunAccumulator& accumulator);

    static void writeRunTable_(const std::vector<WindowMetricsTypes::RunMetrics>& runs, std::ostream& out);
    static void writeWindowTable_(const std::vector<WindowMetricsTypes::RunMetrics>& runs, std::ostream& out);

    // The mzQC document, through the core's MzQCFile.
    [[nodiscard]] static bool writeMzQC_(const std::vector<WindowMetricsTypes::RunMetrics>& runs, std::string& text,
                           const std::string& software_version, const std::string& creation_date);

    static std::string toFileUri_(const std::string& path);
    static std::string readCvVersion_(const std::string& path);
  };
} // namespace Zelvor
