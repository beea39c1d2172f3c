// Spectrum access over a subset of the spectra of an mzML file on disc: every request reads
// and decodes that one spectrum through the file's index, so memory stays flat.
#pragma once

#include <zelvor/kernel/ISpectrumAccess.h>

#include <memory>

namespace Zelvor
{
  class IndexedMzMLFile;
}

namespace Glimra
{
  class SpectrumAccessOnDisc : public ISpectrumAccess
  {
  public:
    // `spectra` are (file index, meta) of the map's spectra in RT order; the chromatograms of
    // the file are reachable when `with_chromatograms` is set.
    SpectrumAccessOnDisc(std::shared_ptr<const Zelvor::IndexedMzMLFile> file, std::vector<SpectrumMeta> spectra,
                         bool with_chromatograms = false);

    std::size_t getNrSpectra() const override;
    SpectrumPtr getSpectrumById(int id) override;
    SpectrumMeta getSpectrumMetaById(int id) const override;
    std::vector<std::size_t> getSpectraByRT(double rt, double delta_rt) const override;
    std::size_t getNrChromatograms() const override;
    ChromatogramPtr getChromatogramById(int id) override;
    std::string getChromatogramNativeID(int id) const override;
    std::shared_ptr<ISpectrumAccess> lightClone() const override;

  private:
    std::shared_ptr<const Zelvor::IndexedMzMLFile> file_;
    std::vector<SpectrumMeta> spectra_;
    bool with_chromatograms_;
  };
} // namespace Glimra
