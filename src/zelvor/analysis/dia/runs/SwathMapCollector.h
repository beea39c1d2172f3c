// Sorts the spectra of a DIA run into SWATH maps as they stream in: MS1 spectra into one MS1
// map, MS2 spectra by isolation window (and ion-mobility window for diaPASEF) into one map
// per window, in order of first appearance; chromatograms into one chromatogram-only map.
// Only maps that received data are emitted. With a cache folder, every window's spectra are
// written to an indexed mzML file of its own as they arrive, so the run is never held in memory.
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
    // Held in memory (no plugin, no cache folder), spectra are kept as m/z and intensity arrays:
    // the arrays a reader decodes are taken over as they are.
    bool takesPeakArrays() const override;
    void consumeSpectrumArrays(MSSpectrum& spectrum, SpectrumPeakArrays&& peaks) override;
    void consumeChromatogram(MSChromatogram& chromatogram) override;
    void setExpectedSize(std::size_t spectra, std::size_t chromatograms) override;
    void setExperimentalSettings(const ExperimentalSettings& settings) override;

    // The window of a DIA spectrum: (lower, upper, center, IM lower, IM upper); IM bounds
    // from the spectrum's "ion mobility lower/upper limit" values, else from the precursor's
    // ion-mobility window, else -1. Throws MissingInformation for an MS2 spectrum without precursor.
    static std::tuple<double, double, double, double, double> windowOf(const MSSpectrum& spectrum);

    // From now on, spectra go to indexed mzML files in `cache_dir` (named from `stem`), one
    // per window, and are read back from there on demand. Call before the first spectrum.
    void cacheTo(const std::string& cache_dir, const std::string& stem);

    // The source hands on every spectrum sorted by m/z: without a plugin (which may change the
    // peaks) the collector then skips its own check.
    void expectSortedSpectra() { sorted_by_source_ = true; }

    // The maps: in memory, or on disc when caching.
    std::vector<Glimra::SwathMap> takeMaps();

  private:
    struct Window;
    Window& windowFor_(const MSSpectrum& spectrum);
    static void keep_(Window& window, const MSSpectrum& spectrum, Glimra::SpectrumPtr peaks);
    std::size_t windowIndex_(const Window& window) const;
    // Completes a window's cache file and opens it for reading.
    Glimra::SpectrumAccessPtr finishCache_(Window& window);
    Interfaces::IMSDataConsumer* plugin_;
    std::vector<std::unique_ptr<Window>> windows_; // index 0: MS1
    std::unique_ptr<MSExperiment> chromatograms_;
    std::string cache_dir_, cache_stem_;
    bool sorted_by_source_ = false;
  };
} // namespace Zelvor
