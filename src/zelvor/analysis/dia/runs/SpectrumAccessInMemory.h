// Spectrum access over spectra held in memory (one SWATH map of a loaded run).
#pragma once

#include <zelvor/kernel/ISpectrumAccess.h>

#include <memory>

namespace Zelvor
{
  class MSExperiment;
}

namespace Glimra
{
  class SpectrumAccessInMemory : public ISpectrumAccess
  {
  public:
    // The spectra must be sorted by retention time (the loaders keep file order, which is).
    explicit SpectrumAccessInMemory(std::shared_ptr<const Zelvor::MSExperiment> experiment);

    std::size_t getNrSpectra() const override;
    SpectrumPtr getSpectrumById(int id) override;
    SpectrumMeta getSpectrumMetaById(int id) const override;
    std::vector<std::size_t> getSpectraByRT(double rt, double delta_rt) const override;
    std::size_t getNrChromatograms() const override;
    ChromatogramPtr getChromatogramById(int id) override;
    std::string getChromatogramNativeID(int id) const override;
    std::shared_ptr<ISpectrumAccess> lightClone() const override;

    const Zelvor::MSExperiment& getExperiment() const { return *experiment_; }

  private:
    std::shared_ptr<const Zelvor::MSExperiment> experiment_;
  };
} // namespace Glimra
