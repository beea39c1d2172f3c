/*
 * Holds every spectrum, its metadata and every chromatogram in shared immutable vectors, either
 * read from another spectrum access or handed over ready-made. Reading a source fetches its
 * spectra in parallel through one light clone per thread. A spectrum that nothing else holds is
 * kept as it is; otherwise its arrays are deep-copied. Chromatograms are then read one by one, and
 * an RT-ordered index is built last. Lookups by id read the vectors directly, RT queries
 * binary-search the index, and clones share all vectors.
 */
#include <zelvor/analysis/dia/runs/SpectrumAccessZelvorInMemory.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/ParallelFor.h>

#include <algorithm>
#include <numeric>

namespace Glimra
{
  // Dereferences the pointer and delegates to the reference constructor, so source must not be
  // null.
  SpectrumAccessZelvorInMemory::SpectrumAccessZelvorInMemory(const SpectrumAccessPtr& source, unsigned threads)
    : SpectrumAccessZelvorInMemory(*source, threads)
  {
  }

  namespace
  {
    // Nobody else holds the spectrum or its arrays (a source that converts each spectrum it is
    // asked for): it can be kept as it is.
    bool soleOwner(const SpectrumPtr& s)
    {
      // Both the spectrum and every one of its arrays must have a single owner; one shared array
      // is enough to force the deep copy.
      if (s.use_count() != 1) return false;
      for (const auto& a : s->binary_data_arrays)
        if (a.use_count() != 1) return false;
      return true;
    }
  } // namespace

  SpectrumAccessZelvorInMemory::SpectrumAccessZelvorInMemory(ISpectrumAccess& source, unsigned threads)
  {
    // Built as mutable vectors to be filled, and moved into the const members only once everything
    // has been read.
    auto spectra = std::make_shared<std::vector<SpectrumPtr>>();
    auto meta = std::make_shared<std::vector<SpectrumMeta>>();
    const std::size_t n = source.getNrSpectra();
    // Sized up front so each parallel task writes only its own slot i and the tasks need no
    // locking.
    spectra->resize(n);
    meta->resize(n);
    // Read on all cores (a source on disc decodes every spectrum), through a clone per thread.
    std::vector<SpectrumAccessPtr> readers(Zelvor::parallelForThreads(n, threads));
    // There are as many readers as parallelForThreads reports for n tasks; each task uses
    // readers[slot] for the slot parallelFor hands it.
    for (auto& reader : readers) reader = source.lightClone();
    Zelvor::parallelFor(
      n,
      [&](std::size_t i, unsigned slot) {
        auto s = readers[slot]->getSpectrumById(static_cast<int>(i));
        (*meta)[i] = readers[slot]->getSpectrumMetaById(static_cast<int>(i));
        // Kept without copying when this object would be its only holder.
        if (soleOwner(s))
        {
          (*spectra)[i] = std::move(s);
          return;
        }
        // Deep copies: the source may reuse or release its spectra.
        auto copy = std::make_shared<GlimraSpectrum>();
        // Each array is copied into a new BinaryDataArray, so the copy shares no array with the
        // source.
        for (const auto& a : s->binary_data_arrays)
          copy->binary_data_arrays.push_back(std::make_shared<BinaryDataArray>(*a));
        (*spectra)[i] = std::move(copy);
      },
      {threads});
    auto chromatograms = std::make_shared<std::vector<ChromatogramPtr>>();
    auto ids = std::make_shared<std::vector<std::string>>();
    // Chromatograms are read on this thread through the source itself and each one is deep-copied;
    // its native id is stored at the same position in ids.
    for (std::size_t i = 0; i < source.getNrChromatograms(); ++i)
    {
      const auto c = source.getChromatogramById(static_cast<int>(i));
      auto copy = std::make_shared<GlimraChromatogram>();
      for (const auto& a : c->binary_data_arrays) copy->binary_data_arrays.push_back(std::make_shared<BinaryDataArray>(*a));
      chromatograms->push_back(std::move(copy));
      ids->push_back(source.getChromatogramNativeID(static_cast<int>(i)));
    }
    spectra_ = std::move(spectra);
    meta_ = std::move(meta);
    chromatograms_ = std::move(chromatograms);
    chromatogram_ids_ = std::move(ids);
    // The RT index is built last because it reads meta_, which is only set on the line before.
    indexByRT_();
  }

  SpectrumAccessZelvorInMemory::SpectrumAccessZelvorInMemory(std::vector<SpectrumPtr> spectra,
                                                             std::vector<SpectrumMeta> meta)
    : spectra_(std::make_shared<const std::vector<SpectrumPtr>>(std::move(spectra))),
      meta_(std::make_shared<const std::vector<SpectrumMeta>>(std::move(meta))),
      chromatograms_(std::make_shared<const std::vector<ChromatogramPtr>>()),
      chromatogram_ids_(std::make_shared<const std::vector<std::string>>())
  {
    // Each spectrum needs exactly one meta entry; differing sizes throw InvalidSize. This form
    // holds no chromatograms.
    if (spectra_->size() != meta_->size())
    {
      throw Zelvor::Exception::InvalidSize(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                           "one meta data entry per spectrum is needed");
    }
    indexByRT_();
  }

  void SpectrumAccessZelvorInMemory::indexByRT_()
  {
    const auto& meta = *meta_;
    auto by_rt = std::make_shared<std::vector<std::size_t>>(meta.size());
    std::iota(by_rt->begin(), by_rt->end(), std::size_t{0});
    // stable_sort keeps spectra with equal RT in id order. Example: RTs 5, 3, 4 give the order 1,
    // 2, 0.
    std::stable_sort(by_rt->begin(), by_rt->end(), [&](std::size_t a, std::size_t b) { return meta[a].rt < meta[b].rt; });
    by_rt_ = std::move(by_rt);
  }

  SpectrumAccessPtr SpectrumAccessZelvorInMemory::inMemory(const SpectrumAccessPtr& source, unsigned threads)
  {
    // A source that is already of this type is returned as is, sharing its data, with nothing read
    // or copied.
    if (std::dynamic_pointer_cast<SpectrumAccessZelvorInMemory>(source)) return source;
    return std::make_shared<SpectrumAccessZelvorInMemory>(*source, threads);
  }

  namespace
  {
    void checkIndex(int id, std::size_t size)
    {
      // Negative ids are rejected before the cast to size_t; the same check serves spectra,
      // metadata and chromatograms.
      if (id < 0 || static_cast<std::size_t>(id) >= size)
      {
        throw Zelvor::Exception::OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                            "spectrum or chromatogram index " + std::to_string(id) + " out of range");
      }
    }
  } // namespace

  SpectrumPtr SpectrumAccessZelvorInMemory::getSpectrumById(int id)
  {
    checkIndex(id, spectra_->size());
    return (*spectra_)[static_cast<std::size_t>(id)];
  }

  SpectrumMeta SpectrumAccessZelvorInMemory::getSpectrumMetaById(int id) const
  {
    checkIndex(id, meta_->size());
    return (*meta_)[static_cast<std::size_t>(id)];
  }

  double SpectrumAccessZelvorInMemory::getSpectrumRTById(int id) const
  {
    checkIndex(id, meta_->size());
    return (*meta_)[static_cast<std::size_t>(id)].rt;
  }

  std::vector<std::size_t> SpectrumAccessZelvorInMemory::getSpectraByRT(double rt, double delta_rt) const
  {
    const auto& order = *by_rt_;
    // The search finds the first index entry with RT at or above rt - delta_rt and collects
    // entries up to rt + delta_rt inclusive. The ids are then sorted, so results come in id order
    // even where ids are not in RT order. Example: RTs 5, 3, 4 with rt 4 and delta_rt 1 walk the
    // index as 1, 2, 0 and return 0, 1, 2.
    auto first = std::lower_bound(order.begin(), order.end(), rt - delta_rt,
                                  [&](std::size_t i, double v) { return (*meta_)[i].rt < v; });
    std::vector<std::size_t> out;
    for (; first != order.end() && (*meta_)[*first].rt <= rt + delta_rt; ++first) out.push_back(*first);
    std::sort(out.begin(), out.end());
    return out;
  }

  ChromatogramPtr SpectrumAccessZelvorInMemory::getChromatogramById(int id)
  {
    checkIndex(id, chromatograms_->size());
    return (*chromatograms_)[static_cast<std::size_t>(id)];
  }

  std::string SpectrumAccessZelvorInMemory::getChromatogramNativeID(int id) const
  {
    checkIndex(id, chromatogram_ids_->size());
    return (*chromatogram_ids_)[static_cast<std::size_t>(id)];
  }

  std::shared_ptr<ISpectrumAccess> SpectrumAccessZelvorInMemory::lightClone() const
  {
    // The implicit copy duplicates only the shared pointers, so the clone reads the very same
    // vectors.
    return std::shared_ptr<ISpectrumAccess>(new SpectrumAccessZelvorInMemory(*this));
  }
} // namespace Glimra
