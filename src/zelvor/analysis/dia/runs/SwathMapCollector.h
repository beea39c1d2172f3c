// Sorts the spectra of a DIA run into SWATH maps as they stream in: MS1 spectra into one MS1
// map, MS2 spectra by isolation window (and ion-mobility window for diaPASEF) into one map
// per window, in order of first appearance; chromatograms into one chromatogram-only map.
// Only maps that received data are emitted.
#pragma once

#include <zelvor/analysis/dia/runs/SwathMap.h>
#include <zelvor/kernel/IMSDataConsumer.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace Zelvor
{
  class MSExperiment;

  class SwathMapCollector : public Interfaces::IMSDataConsumer
  {
  public:
    // `plugin`, when not null, sees every element first (it may change it).
    explicit SwathMapCollector(Interfaces::IMSDataConsumer* plugin = nullptr);
    ~SwathMapCollector() override;

    void consumeSpectrum(MSSpectrum& spectrum) override;
    void consumeChromatogram(MSChromatogram& chromatogram) override;
    void setExpectedSize(std::size_t spectra, std::size_t chromatograms) override;
    void setExperimentalSettings(const ExperimentalSettings& settings) override;

    // The window of a DIA spectrum: (lower, upper, center, IM lower, IM upper); IM bounds
    // from the spectrum's "ion mobility lower/upper limit" values, else from the precursor's
    // ion-mobility window, else -1. Throws MissingInformation for an MS2 spectrum without precursor.
    static std::tuple<double, double, double, double, double> windowOf(const MSSpectrum& spectrum);

    // Maps held in memory.
    std::vector<Glimra::SwathMap> takeMaps();
    // Maps whose spectra are written to indexed mzML files in `cache_dir` (named from
    // `stem`) and read back from there on demand.
    std::vector<Glimra::SwathMap> takeCachedMaps(const std::string& cache_dir, const std::string& stem);

  private:
    struct Window;
    Window& windowFor_(const MSSpectrum& spectrum);
    Interfaces::IMSDataConsumer* plugin_;
    std::vector<std::unique_ptr<Window>> windows_; // index 0: MS1
    std::unique_ptr<MSExperiment> chromatograms_;
  };
} // namespace Zelvor
