/*
 * Serves spectra and chromatograms straight out of a shared experiment that is already loaded. Ids
 * are positions in the experiment, and every request by id is range-checked first. RT lookups
 * binary-search the spectrum list, so that list has to be in RT order. Clones share the same
 * experiment.
 */
#include <zelvor/analysis/dia/runs/SpectrumAccessInMemory.h>

#include <zelvor/kernel/GlimraDataAccessHelper.h>
#include <zelvor/base/Exception.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>

namespace Glimra
{
  using Zelvor::Exception::OutOfRange;

  SpectrumAccessInMemory::SpectrumAccessInMemory(std::shared_ptr<const Zelvor::MSExperiment> experiment)
    : experiment_(std::move(experiment))
  {
  }

  std::size_t SpectrumAccessInMemory::getNrSpectra() const { return experiment_->size(); }

  SpectrumPtr SpectrumAccessInMemory::getSpectrumById(int id)
  {
    // Negative ids are rejected before the cast, since a negative int cast to size_t would wrap to
    // a huge value; an id outside the experiment throws OutOfRange.
    if (id < 0 || static_cast<std::size_t>(id) >= experiment_->size())
    {
      throw OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "spectrum index " + std::to_string(id));
    }
    return Zelvor::GlimraDataAccessHelper::convertToSpectrumPtr((*experiment_)[static_cast<std::size_t>(id)]);
  }

  SpectrumMeta SpectrumAccessInMemory::getSpectrumMetaById(int id) const
  {
    if (id < 0 || static_cast<std::size_t>(id) >= experiment_->size())
    {
      throw OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "spectrum index " + std::to_string(id));
    }
    const auto& s = (*experiment_)[static_cast<std::size_t>(id)];
    // The meta index is the id itself, because these spectra are the whole experiment and not a
    // subset of a larger file.
    return SpectrumMeta{s.getRT(), static_cast<int>(s.getMSLevel()), s.getNativeID(), static_cast<std::size_t>(id)};
  }

  std::vector<std::size_t> SpectrumAccessInMemory::getSpectraByRT(double rt, double delta_rt) const
  {
    std::vector<std::size_t> result;
    const auto& spectra = experiment_->getSpectra();
    // lower_bound relies on spectra sorted by RT: it finds the first spectrum at or after rt -
    // delta_rt, and the loop stops at the first one beyond rt + delta_rt, so both ends are
    // inclusive. Example: RTs 10, 12, 14, 16 with rt 13 and delta_rt 1.5 give the window 11.5 to
    // 14.5 and the ids 1 and 2.
    auto first = std::lower_bound(spectra.begin(), spectra.end(), rt - delta_rt,
                                  [](const Zelvor::MSSpectrum& s, double v) { return s.getRT() < v; });
    for (auto it = first; it != spectra.end() && it->getRT() <= rt + delta_rt; ++it)
    {
      result.push_back(static_cast<std::size_t>(it - spectra.begin()));
    }
    return result;
  }

  std::size_t SpectrumAccessInMemory::getNrChromatograms() const { return experiment_->getNrChromatograms(); }

  ChromatogramPtr SpectrumAccessInMemory::getChromatogramById(int id)
  {
    // Same range rule as for spectra, applied to the experiment's chromatogram count.
    if (id < 0 || static_cast<std::size_t>(id) >= experiment_->getNrChromatograms())
    {
      throw OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "chromatogram index " + std::to_string(id));
    }
    return Zelvor::GlimraDataAccessHelper::convertToChromatogramPtr(experiment_->getChromatogram(static_cast<std::size_t>(id)));
  }

  std::string SpectrumAccessInMemory::getChromatogramNativeID(int id) const
  {
    if (id < 0 || static_cast<std::size_t>(id) >= experiment_->getNrChromatograms())
    {
      throw OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "chromatogram index " + std::to_string(id));
    }
    return experiment_->getChromatogram(static_cast<std::size_t>(id)).getNativeID();
  }

  std::shared_ptr<ISpectrumAccess> SpectrumAccessInMemory::lightClone() const
  {
    // The clone receives a copy of the shared pointer, so it reads the same experiment and no
    // spectra are copied.
    return std::make_shared<SpectrumAccessInMemory>(experiment_);
  }
} // namespace Glimra
