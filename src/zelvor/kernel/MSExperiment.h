// One LC-MS run in memory: spectra, chromatograms and the run settings.
#pragma once

#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <vector>

namespace Zelvor
{
  class MSExperiment : public ExperimentalSettings
  {
  public:
    using SpectrumType = MSSpectrum;
    using ChromatogramType = MSChromatogram;
    using Iterator = std::vector<MSSpectrum>::iterator;
    using ConstIterator = std::vector<MSSpectrum>::const_iterator;
    using iterator = Iterator;
    using const_iterator = ConstIterator;

    MSExperiment() = default;

    const ExperimentalSettings& getExperimentalSettings() const { return *this; }
    ExperimentalSettings& getExperimentalSettings() { return *this; }
    void setExperimentalSettings(const ExperimentalSettings& settings) { ExperimentalSettings::operator=(settings); }

    // Spectra
    std::size_t size() const { return spectra_.size(); }
    bool empty() const { return spectra_.empty(); }
    std::size_t getNrSpectra() const { return spectra_.size(); }
    MSSpectrum& operator[](std::size_t i) { return spectra_[i]; }
    const MSSpectrum& operator[](std::size_t i) const { return spectra_[i]; }
    Iterator begin() { return spectra_.begin(); }
    Iterator end() { return spectra_.end(); }
    ConstIterator begin() const { return spectra_.begin(); }
    ConstIterator end() const { return spectra_.end(); }
    const std::vector<MSSpectrum>& getSpectra() const { return spectra_; }
    std::vector<MSSpectrum>& getSpectra() { return spectra_; }
    void setSpectra(std::vector<MSSpectrum> spectra) { spectra_ = std::move(spectra); }
    void addSpectrum(MSSpectrum spectrum) { spectra_.push_back(std::move(spectrum)); }
    void reserveSpaceSpectra(std::size_t n) { spectra_.reserve(n); }

    // Chromatograms
    std::size_t getNrChromatograms() const { return chromatograms_.size(); }
    const std::vector<MSChromatogram>& getChromatograms() const { return chromatograms_; }
    std::vector<MSChromatogram>& getChromatograms() { return chromatograms_; }
    void setChromatograms(std::vector<MSChromatogram> chromatograms) { chromatograms_ = std::move(chromatograms); }
    void addChromatogram(MSChromatogram chromatogram) { chromatograms_.push_back(std::move(chromatogram)); }
    MSChromatogram& getChromatogram(std::size_t i) { return chromatograms_[i]; }
    const MSChromatogram& getChromatogram(std::size_t i) const { return chromatograms_[i]; }
    void reserveSpaceChromatograms(std::size_t n) { chromatograms_.reserve(n); }

    // Sorts spectra by retention time (stable); with `sort_mz` also the peaks of each spectrum.
    void sortSpectra(bool sort_mz = true);
    void sortChromatograms(bool sort_rt = true);
    bool isSorted(bool check_mz = true) const;

    // First spectrum with RT >= rt, first spectrum with RT > rt (spectra sorted by RT).
    ConstIterator RTBegin(double rt) const;
    ConstIterator RTEnd(double rt) const;
    Iterator RTBegin(double rt);
    Iterator RTEnd(double rt);

    // Index of the spectrum with the nearest RT (optionally of one MS level), -1 when none.
    long findNearestSpectrum(double rt, unsigned ms_level = 0) const;
    // Index of the first spectrum with this native id, -1 when none.
    long findSpectrumByNativeID(const std::string& native_id) const;

    // The spectrum of the next lower MS level the spectrum at `index` was taken from: the
    // spectrum named by the precursor's spectrumRef when it exists, else the closest preceding
    // spectrum of a lower MS level. -1 when none (or for MS1).
    long getPrecursorSpectrum(long index) const;
    // The first following spectrum of MS level + 1 whose precursor came from `index` (by
    // spectrumRef when the product names one, else the next higher-level spectrum before the
    // next spectrum of the same or a lower level). -1 when none.
    long getFirstProductSpectrum(long index) const;

    // Ranges over all spectra (recomputed by updateRanges); NaN-free: empty runs give 0.
    void updateRanges();
    double getMinRT() const { return min_rt_; }
    double getMaxRT() const { return max_rt_; }
    double getMinMZ() const { return min_mz_; }
    double getMaxMZ() const { return max_mz_; }
    double getMinIntensity() const { return min_int_; }
    double getMaxIntensity() const { return max_int_; }
    // Total number of peaks of all spectra.
    std::size_t getSize() const;
    std::vector<unsigned> getMSLevels() const;

    // Removes spectra, chromatograms and (with `clear_meta_data`) the run settings.
    void clear(bool clear_meta_data);

    bool operator==(const MSExperiment& other) const;

  private:
    std::vector<MSSpectrum> spectra_;
    std::vector<MSChromatogram> chromatograms_;
    double min_rt_ = 0, max_rt_ = 0, min_mz_ = 0, max_mz_ = 0, min_int_ = 0, max_int_ = 0;
  };
} // namespace Zelvor
