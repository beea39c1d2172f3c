// Spectra (and chromatograms) held in memory in the extraction's own form: a run read into memory,
// or a copy of another spectrum access (a cached or on-disc map), so that repeated extraction reads
// memory instead of the file.
#pragma once

#include <zelvor/kernel/ISpectrumAccess.h>

#include <memory>
#include <string>
#include <vector>

namespace Glimra
{
  class SpectrumAccessZelvorInMemory : public ISpectrumAccess
  {
  public:
    // Reads every spectrum and chromatogram of `source` once, on at most `threads` threads
    // (0: the thread limit).
    explicit SpectrumAccessZelvorInMemory(ISpectrumAccess& source, unsigned threads = 0);
    explicit SpectrumAccessZelvorInMemory(const SpectrumAccessPtr& source, unsigned threads = 0);
    // Spectra already in this form; `meta[i]` describes `spectra[i]`.
    SpectrumAccessZelvorInMemory(std::vector<SpectrumPtr> spectra, std::vector<SpectrumMeta> meta);

    // `source` itself where it is already held in memory in this form, else an in-memory copy.
    static SpectrumAccessPtr inMemory(const SpectrumAccessPtr& source, unsigned threads = 0);

    std::size_t getNrSpectra() const override { return spectra_->size(); }
    SpectrumPtr getSpectrumById(int id) override;
    SpectrumMeta getSpectrumMetaById(int id) const override;
    double getSpectrumRTById(int id) const override;
    std::vector<std::size_t> getSpectraByRT(double rt, double delta_rt) const override;
    std::size_t getNrChromatograms() const override { return chromatograms_->size(); }
    ChromatogramPtr getChromatogramById(int id) override;
    std::string getChromatogramNativeID(int id) const override;
    std::shared_ptr<ISpectrumAccess> lightClone() const override;

  private:
    SpectrumAccessZelvorInMemory() = default;
    void indexByRT_();

    std::shared_ptr<const std::vector<SpectrumPtr>> spectra_;
    std::shared_ptr<const std::vector<SpectrumMeta>> meta_;
    std::shared_ptr<const std::vector<std::size_t>> by_rt_; // spectrum indices in RT order
    std::shared_ptr<const std::vector<ChromatogramPtr>> chromatograms_;
    std::shared_ptr<const std::vector<std::string>> chromatogram_ids_;
  };
} // namespace Glimra
