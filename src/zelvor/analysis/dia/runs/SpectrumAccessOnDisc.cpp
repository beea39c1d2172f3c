/*
 * Serves a list of spectra of an indexed mzML file, given as metadata in RT order. Ids are
 * positions in that list, and each meta entry's index is the spectrum's position in the file,
 * where the spectrum is read on request. Chromatograms of the file are exposed only when the flag
 * is set; otherwise their count is zero. Clones share the file and copy the metadata list.
 */
#include <zelvor/analysis/dia/runs/SpectrumAccessOnDisc.h>

#include <zelvor/kernel/GlimraDataAccessHelper.h>
#include <zelvor/base/Exception.h>
#include <zelvor/format/mzml/IndexedMzMLFile.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <algorithm>

namespace Glimra
{
  using Zelvor::Exception::OutOfRange;

  SpectrumAccessOnDisc::SpectrumAccessOnDisc(std::shared_ptr<const Zelvor::IndexedMzMLFile> file,
                                             std::vector<SpectrumMeta> spectra, bool with_chromatograms)
    : file_(std::move(file)), spectra_(std::move(spectra)), with_chromatograms_(with_chromatograms)
  {
  }

  std::size_t SpectrumAccessOnDisc::getNrSpectra() const { return spectra_.size(); }

  SpectrumPtr SpectrumAccessOnDisc::getSpectrumById(int id)
  {
    // The meta lookup does the range check and supplies the file position of the spectrum, which
    // can differ from the id.
    const SpectrumMeta meta = getSpectrumMetaById(id);
    Zelvor::MSSpectrum s = file_->getSpectrum(meta.index);
    // Peaks are put in position order only when the file holds them unsorted.
    if (!s.isSorted()) s.sortByPosition();
    return Zelvor::GlimraDataAccessHelper::convertToSpectrumPtr(s);
  }

  SpectrumMeta SpectrumAccessOnDisc::getSpectrumMetaById(int id) const
  {
    if (id < 0 || static_cast<std::size_t>(id) >= spectra_.size())
    {
      throw OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "spectrum index " + std::to_string(id));
    }
    return spectra_[static_cast<std::size_t>(id)];
  }

  std::vector<std::size_t> SpectrumAccessOnDisc::getSpectraByRT(double rt, double delta_rt) const
  {
    std::vector<std::size_t> result;
    // The binary search needs spectra_ in RT order. The returned values are positions in spectra_,
    // not file indices, and both ends of the window are inclusive, e.g. RTs 10, 12, 14 with rt 12
    // and delta_rt 2 give 0, 1, 2.
    auto first = std::lower_bound(spectra_.begin(), spectra_.end(), rt - delta_rt,
                                  [](const SpectrumMeta& s, double v) { return s.rt < v; });
    for (auto it = first; it != spectra_.end() && it->rt <= rt + delta_rt; ++it)
    {
      result.push_back(static_cast<std::size_t>(it - spectra_.begin()));
    }
    return result;
  }

  std::size_t SpectrumAccessOnDisc::getNrChromatograms() const
  {
    // With the flag off the count is zero, so every chromatogram id fails the range checks below
    // and throws OutOfRange.
    return with_chromatograms_ ? file_->getNrChromatograms() : 0;
  }

  ChromatogramPtr SpectrumAccessOnDisc::getChromatogramById(int id)
  {
    if (id < 0 || static_cast<std::size_t>(id) >= getNrChromatograms())
    {
      throw OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "chromatogram index " + std::to_string(id));
    }
    // The id is used directly as the file's chromatogram index; no separate chromatogram list is
    // kept.
    return Zelvor::GlimraDataAccessHelper::convertToChromatogramPtr(file_->getChromatogram(static_cast<std::size_t>(id)));
  }

  std::string SpectrumAccessOnDisc::getChromatogramNativeID(int id) const
  {
    if (id < 0 || static_cast<std::size_t>(id) >= getNrChromatograms())
    {
      throw OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "chromatogram index " + std::to_string(id));
    }
    return file_->getChromatogramNativeID(static_cast<std::size_t>(id));
  }

  std::shared_ptr<ISpectrumAccess> SpectrumAccessOnDisc::lightClone() const
  {
    // The metadata list is copied into the clone, while the indexed file is shared through its
    // pointer.
    return std::make_shared<SpectrumAccessOnDisc>(file_, spectra_, with_chromatograms_);
  }
} // namespace Glimra
